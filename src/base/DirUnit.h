// The well-known directories, computed once before main runs, and the small
// string helpers that give a directory its two forms (without and with the
// trailing separator).
#pragma once

#include <string>

namespace pimzu {

// The separator is the system's ("\\" on Windows, where "/" counts as one too).
// S without one trailing separator, if it has one.
std::string DelSlash(const std::string& S);
// S with exactly one trailing separator; "" gives the separator alone.
std::string AddSlash(const std::string& S);
// Everything up to and including the last separator (on Windows, or a
// drive's colon); "" when there is none.
std::string ExtractFilePath(const std::string& FileName);

// Filled before main runs; read-only for everyone else. Each is what the
// system reports, "" where it has no such notion: on Linux WinDir and SysDir
// are empty, EnvWinDir is the "windir" variable (usually unset), TmpDir is
// $TMPDIR, else /tmp. AppDir is the directory of the running executable (on
// Linux, symbolic links resolved); AppDir and AppPath are both empty when
// that cannot be found.
extern const std::string& WinDir;
extern const std::string& WinPath;
extern const std::string& EnvWinDir;
extern const std::string& EnvWinPath;
extern const std::string& SysDir;
extern const std::string& SysPath;
extern const std::string& TmpDir;
extern const std::string& TmpPath;
extern const std::string& AppDir;
extern const std::string& AppPath;

}  // namespace pimzu
