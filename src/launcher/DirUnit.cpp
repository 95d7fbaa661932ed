#include "launcher/DirUnit.h"

#include <cstdlib>
#include <memory>

namespace pimzu {
namespace {

constexpr char kSep = '/';

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ExecutablePath() {
  std::unique_ptr<char, decltype(&std::free)> real(realpath("/proc/self/exe", nullptr), &std::free);
  return real ? real.get() : "";
}

std::string TempDirectory() {
  std::string t = EnvValue("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

struct Directories {
  std::string winDir, winPath, envWinDir, envWinPath, sysDir, sysPath, tmpDir, tmpPath, appDir,
      appPath;

  Directories()
      : winDir(""),
        winPath(AddSlash(winDir)),
        envWinDir(EnvValue("windir")),
        envWinPath(AddSlash(envWinDir)),
        sysDir(""),
        sysPath(AddSlash(sysDir)),
        tmpDir(DelSlash(TempDirectory())),
        tmpPath(AddSlash(tmpDir)) {
    // Both stay empty when the executable's path cannot be found: "/" would
    // name the root, while an AppPath that was found is never empty.
    const std::string exe = ExecutablePath();
    if (exe.empty()) return;
    appDir = DelSlash(ExtractFilePath(exe));
    appPath = AddSlash(appDir);
  }
};

const Directories& Dirs() {
  static const Directories dirs;
  return dirs;
}

}  // namespace

std::string DelSlash(const std::string& S) {
  if (!S.empty() && S.back() == kSep) return S.substr(0, S.size() - 1);
  return S;
}

std::string AddSlash(const std::string& S) {
  if (!S.empty() && S.back() == kSep) return S;
  return S + kSep;
}

std::string ExtractFilePath(const std::string& FileName) {
  const auto pos = FileName.rfind(kSep);
  return pos == std::string::npos ? "" : FileName.substr(0, pos + 1);
}

// Bound while the program starts, before main; nothing reads them earlier.
const std::string& WinDir = Dirs().winDir;
const std::string& WinPath = Dirs().winPath;
const std::string& EnvWinDir = Dirs().envWinDir;
const std::string& EnvWinPath = Dirs().envWinPath;
const std::string& SysDir = Dirs().sysDir;
const std::string& SysPath = Dirs().sysPath;
const std::string& TmpDir = Dirs().tmpDir;
const std::string& TmpPath = Dirs().tmpPath;
const std::string& AppDir = Dirs().appDir;
const std::string& AppPath = Dirs().appPath;

}  // namespace pimzu
