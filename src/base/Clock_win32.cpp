#include <windows.h>

#include "base/Clock.h"
#include "base/FileTime.h"

namespace pimzu {

int64_t UtcSecondsNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ticks = static_cast<int64_t>(Ticks({now.dwLowDateTime, now.dwHighDateTime}));
  return (ticks - kUnixEpochTicks) / kTicksPerSecond;
}

}  // namespace pimzu
