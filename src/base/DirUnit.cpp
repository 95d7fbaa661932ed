#include "base/DirUnit.h"

#include "base/SystemDirs.h"

namespace pimzu {
namespace {

struct Directories {
  std::string winDir, winPath, envWinDir, envWinPath, sysDir, sysPath, tmpDir, tmpPath, appDir,
      appPath;

  Directories()
      : winDir(sys::WindowsDirectory()),
        winPath(AddSlash(winDir)),
        envWinDir(sys::EnvironmentValue("windir")),
        envWinPath(AddSlash(envWinDir)),
        sysDir(sys::SystemDirectory()),
        sysPath(AddSlash(sysDir)),
        tmpDir(DelSlash(sys::TempDirectory())),
        tmpPath(AddSlash(tmpDir)) {
    // Both stay empty when the executable's path cannot be found: a root
    // would be named otherwise, while an AppPath that was found is never empty.
    const std::string exe = sys::ExecutablePath();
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
  if (!S.empty() && sys::IsSlash(S.back())) return S.substr(0, S.size() - 1);
  return S;
}

std::string AddSlash(const std::string& S) {
  if (!S.empty() && sys::IsSlash(S.back())) return S;
  return S + sys::Slash();
}

// UTF-8 inside: no byte of a character of several bytes is an ASCII
// separator, so the last such byte is a separator of its own.
std::string ExtractFilePath(const std::string& FileName) {
  for (size_t i = FileName.size(); i > 0; --i) {
    if (sys::EndsDirectoryPart(FileName[i - 1])) return FileName.substr(0, i);
  }
  return "";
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
