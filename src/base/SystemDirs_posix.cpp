#include <cstdlib>
#include <memory>

#include "base/SystemDirs.h"

namespace pimzu::sys {

char Slash() {
  return '/';
}

bool IsSlash(char c) {
  return c == '/';
}

bool EndsDirectoryPart(char c) {
  return c == '/';
}

// No Windows or system directory here.
std::string WindowsDirectory() {
  return "";
}

std::string SystemDirectory() {
  return "";
}

std::string TempDirectory() {
  const std::string t = EnvironmentValue("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

std::string EnvironmentValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Links resolved; a deleted executable, or one run from memory, has none.
std::string ExecutablePath() {
  std::unique_ptr<char, decltype(&std::free)> real(realpath("/proc/self/exe", nullptr), &std::free);
  return real ? real.get() : "";
}

}  // namespace pimzu::sys
