// A rename through an open handle on Windows: it moves the very file the
// handle has open, whatever its name leads to meanwhile.
#pragma once

#include <windows.h>

#include <string>

namespace pimzu {

// Renames the file `file` has open (with DELETE access) to `to`, over
// whatever has that name.
bool RenameThrough(HANDLE file, const std::string& to);

}  // namespace pimzu
