// The server's Last-Modified value, turned into the time the local copy is
// compared with.
#pragma once

#include <optional>
#include <string_view>

#include "base/FileTime.h"

namespace pimzu {

// Reads an HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994") as a UTC time in
// whole seconds. Blanks around the date are allowed; anything else that is not
// exactly such a date, or a date before 1601, gives nullopt. A two-digit year
// is read as the year with those digits in the hundred years that end 50 years
// after the current one.
std::optional<FileTime> ParseHttpDate(std::string_view text);

}  // namespace pimzu
