// FileTime: 100-nanosecond intervals since 1601-01-01 00:00 UTC, held as two
// 32-bit halves. Server times and local last-write times both use it.
#pragma once

#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace pimzu {

struct FileTime {
  uint32_t Low = 0;
  uint32_t High = 0;
};

// Intervals between 1601-01-01 and the Unix epoch.
inline constexpr int64_t kUnixEpochTicks = 116444736000000000;
inline constexpr int64_t kTicksPerSecond = 10000000;

inline uint64_t Ticks(FileTime t) {
  return (uint64_t{t.High} << 32) | t.Low;
}

inline FileTime FromTicks(uint64_t ticks) {
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Whole seconds since 1970, earlier times negative.
inline int64_t UnixSecondsOf(FileTime t) {
  const int64_t since = static_cast<int64_t>(Ticks(t)) - kUnixEpochTicks;
  return since >= 0 ? since / kTicksPerSecond : -((-since + kTicksPerSecond - 1) / kTicksPerSecond);
}

// Exact; nothing for a time before 1601 or one too late for the count, which
// a file system may hold (a 64-bit time_t reaches far beyond it).
inline std::optional<FileTime> FromTimespec(const timespec& ts) {
  constexpr int64_t kFirstSecond = -kUnixEpochTicks / kTicksPerSecond;
  constexpr int64_t kLastSecond =
      (std::numeric_limits<int64_t>::max() - kUnixEpochTicks) / kTicksPerSecond - 1;
  const int64_t sec = ts.tv_sec;
  if (sec < kFirstSecond || sec > kLastSecond || ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000) {
    return std::nullopt;
  }
  return FromTicks(
      static_cast<uint64_t>(kUnixEpochTicks + sec * kTicksPerSecond + ts.tv_nsec / 100));
}

inline timespec ToTimespec(FileTime t) {
  const int64_t since = static_cast<int64_t>(Ticks(t)) - kUnixEpochTicks;
  int64_t sec = since / kTicksPerSecond;
  int64_t rest = since % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --sec;
  }
  return {static_cast<time_t>(sec), static_cast<long>(rest * 100)};
}

}  // namespace pimzu
