// The run log: a few plain lines each run appends to a file of the user's, so
// that a user can send it to support when an update did not happen. Logging
// never changes what a run does: a log that cannot be had is skipped
// silently. Used from the logic's thread only, so it takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pimzu {

// Opens this run's log at path (nothing happens when path is empty or the file
// cannot be opened or made): appends to it; once the file has reached
// maxBytes, it is first renamed to path + ".1" (replacing an older one), so at
// most two files exist. A later call replaces the log.
void OpenRunLog(const std::string& path, int64_t maxBytes = 256 * 1024);
// Appends one line, stamped with the UTC time as "2026-12-17T06:10:04Z " and
// ended with "\n" (a "\n" or "\r" inside text becomes a blank); nothing when no
// log is open, and nothing when a write fails.
void LogLine(std::string_view text);
// Where the log lives for this user: on Linux
// $XDG_STATE_HOME/pimzu_l/pimzu_l.log, XDG_STATE_HOME being $HOME/.local/state
// when unset or relative; on Windows %LOCALAPPDATA%\pimzu_l\pimzu_l.log, the
// system's local application data folder when the variable does not say.
// Empty when it cannot be told. OpenRunLog makes the folder.
std::string DefaultRunLogPath();
// "2026-12-17T06:10:04Z" for seconds since 1970 UTC, as the log stamps its
// lines, and as its lines give other times.
std::string UtcText(int64_t seconds);

}  // namespace pimzu
