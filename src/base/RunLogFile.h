// The run log's file, between RunLog.cpp and its system twin: the one open
// log, which the twin keeps for the rest of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pimzu::runlog {

// Opens path for appending, never through a link at its last component and
// only as a plain file, making missing folders (on Linux for this user alone,
// and only in a folder of this user's own, not reached through a link); the
// earlier log is closed first. The file's size, or -1 when none is open.
int64_t Open(const std::string& path);
bool IsOpen();
// Renames the open log to `to`, over whatever has that name.
bool MoveAside(const std::string& to);
// One write of the whole of bytes.
void Append(std::string_view bytes);

}  // namespace pimzu::runlog
