#include <windows.h>

#include <vector>

#include "base/SystemDirs.h"
#include "base/WinText_win32.h"

namespace pimzu::sys {
namespace {

// Long paths included; a value that did not fit, or a query that failed,
// gives "", so that no value is ever a cut one.
template <class Query>
std::string Ask(Query query) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = query(buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return "";
  return Utf8(std::wstring_view(buffer.data(), n));
}

}  // namespace

char Slash() {
  return '\\';
}

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

bool EndsDirectoryPart(char c) {
  return c == '\\' || c == '/' || c == ':';
}

std::string WindowsDirectory() {
  return Ask([](wchar_t* b, DWORD size) { return GetWindowsDirectoryW(b, size); });
}

std::string SystemDirectory() {
  return Ask([](wchar_t* b, DWORD size) { return GetSystemDirectoryW(b, size); });
}

std::string TempDirectory() {
  return Ask([](wchar_t* b, DWORD size) { return GetTempPathW(size, b); });
}

std::string EnvironmentValue(const char* name) {
  const std::wstring wide = Wide(name);
  return Ask(
      [&wide](wchar_t* b, DWORD size) { return GetEnvironmentVariableW(wide.c_str(), b, size); });
}

std::string ExecutablePath() {
  return Ask([](wchar_t* b, DWORD size) { return GetModuleFileNameW(nullptr, b, size); });
}

}  // namespace pimzu::sys
