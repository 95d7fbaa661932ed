// The local copy's last-write time, read and set with full 100 ns precision.
#pragma once

#include <string>

#include "base/FileTime.h"

namespace pimzu {

// Reads FileName's last-write time into Time. A file that cannot be opened leaves Time unchanged;
// a time that cannot be read gives zero.
void GetFileMTime(const std::string& FileName, FileTime& Time);
// Sets FileName's last-write time only; true when it was set. A missing file gives false and
// nothing is created.
bool SetFileMTime(const std::string& FileName, FileTime Time);

}  // namespace pimzu
