#include <windows.h>

#include "base/Clock.h"
#include "base/FileTime.h"

namespace pimzu {

int64_t UtcSecondsNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return UnixSecondsOf({now.dwLowDateTime, now.dwHighDateTime});
}

}  // namespace pimzu
