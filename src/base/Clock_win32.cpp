#include <windows.h>

#include <cstdio>

#include "base/Clock.h"
#include "base/FileTime.h"

namespace pimzu {

int64_t UtcSecondsNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return UnixSecondsOf({now.dwLowDateTime, now.dwHighDateTime});
}

std::string LocalDateText() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", local.wYear, local.wMonth, local.wDay);
  return text;
}

}  // namespace pimzu
