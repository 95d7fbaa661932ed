// What DirUnit asks of the system it runs on: its path separators and its
// well-known directories, each as the system reports it (UTF-8, "" when it
// has no such notion or the query fails).
#pragma once

#include <string>

namespace pimzu::sys {

// The separator AddSlash adds.
char Slash();
// A separator a path may end in: on Windows the backslash and the slash.
bool IsSlash(char c);
// What ends a path's directory part: a separator, or on Windows a drive's colon.
bool EndsDirectoryPart(char c);

std::string WindowsDirectory();
std::string SystemDirectory();
std::string TempDirectory();
std::string EnvironmentValue(const char* name);
// The running executable's full path; "" when it cannot be found.
std::string ExecutablePath();

}  // namespace pimzu::sys
