// The time of day, for what must know the current year.
#pragma once

#include <cstdint>
#include <string>

namespace pimzu {

// Seconds since 1970-01-01 00:00 UTC, counted in 64 bits on every system: the
// C library's clock of a 32-bit Windows build (a 32-bit time_t) stops in 2038.
int64_t UtcSecondsNow();
// Today's date where the user is, as "2026-12-17".
std::string LocalDateText();

}  // namespace pimzu
