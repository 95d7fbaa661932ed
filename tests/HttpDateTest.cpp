#include "web/HttpDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace pimzu {
namespace {

uint64_t UnixTicks(int64_t unixSeconds) {
  return static_cast<uint64_t>(kUnixEpochTicks + unixSeconds * kTicksPerSecond);
}

// 1994-11-06 08:49:37 UTC.
constexpr int64_t kExample = 784111777;

struct GoodCase {
  std::string text;
  int64_t unixSeconds;
};

TEST(HttpDate, ReadsEachForm) {
  const GoodCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Sun Nov 6 08:49:37 1994", kExample},
      {"Sun Nov 06 08:49:37 1994", kExample},
      {"Wed Nov 16 08:49:37 1994", kExample + 10 * 86400},
      {" Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"  \tSun, 06 Nov 1994 08:49:37 GMT \t ", kExample},
      {"  Sun Nov  6 08:49:37 1994  ", kExample},
      {" Sunday, 06-Nov-94 08:49:37 GMT ", kExample},
      // The weekday is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600},
      {"Mon Dec 31 23:59:59 1601", -11644473600 + 365 * 86400 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = ParseHttpDate(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(Ticks(*t), UnixTicks(c.unixSeconds));
  }
}

TEST(HttpDate, KnownInstantAsTicks) {
  const auto t = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(t.has_value());
  // 1601-01-01 to 1994-11-06 08:49:37 in 100 ns units, worked out apart from the Unix offset.
  EXPECT_EQ(Ticks(*t), 124285853770000000u);
  EXPECT_EQ(t->High, 28937555u);
  EXPECT_EQ(t->Low, 1418798720u);
  EXPECT_EQ(Ticks(*ParseHttpDate("Mon, 01 Jan 1601 00:00:00 GMT")), 0u);
}

TEST(HttpDate, RejectsAnythingElse) {
  const char* const cases[] = {
      "",
      "   ",
      "yesterday",
      "Sun, 06 Nov 1994 08:49:37 GMT x",
      "Sun, 06 Nov 1994 08:49:37 GMTx",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37 +0000",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sunday, 06-Nov-94 08:49:37",
      // Wrong weekday or month names, including case.
      "Sunny, 06 Nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "SUN, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 November 1994 08:49:37 GMT",
      "Sun, 06 Noo 1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sunday Nov  6 08:49:37 1994",
      // Fields of the wrong width or out of place.
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 01994 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun,  06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov  1994 08:49:37 GMT",
      "Sun,06 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun Nov   6 08:49:37 1994",
      "Sun Nov 106 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 19945",
      "Sun Nov  6 08:49:37",
      // Impossible dates and times.
      "Thu, 31 Apr 2025 00:00:00 GMT",
      "Sat, 29 Feb 2025 00:00:00 GMT",
      "Thu, 29 Feb 1900 00:00:00 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 32 Jan 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun Feb 30 08:49:37 1994",
      "Sun Nov  0 08:49:37 1994",
      // Before FileTime begins.
      "Sun, 31 Dec 1600 23:59:59 GMT",
      "Sat Jan  1 00:00:00 0001",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(ParseHttpDate(c).has_value()) << '"' << c << '"';
  }
}

int ThisYear() {
  namespace chrono = std::chrono;
  return static_cast<int>(
      chrono::year_month_day{chrono::floor<chrono::days>(chrono::system_clock::now())}.year());
}

// Year 'expected' written with two digits, on a date the whole year has.
std::string Rfc850InYear(int expected) {
  char text[64];
  std::snprintf(text, sizeof text, "Sunday, 01-Jan-%02d 00:00:00 GMT", expected % 100);
  return text;
}

TEST(HttpDate, TwoDigitYearIsNeverMoreThanFiftyYearsAhead) {
  const int now = ThisYear();
  const int expectedYears[] = {now, now - 10, now + 10, now + 40, now + 49, now - 40, now - 49};
  for (int expected : expectedYears) {
    const std::string text = Rfc850InYear(expected);
    SCOPED_TRACE(text);
    namespace chrono = std::chrono;
    const chrono::sys_days day{chrono::year{expected} / 1 / 1};
    const auto t = ParseHttpDate(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(Ticks(*t), UnixTicks(chrono::seconds{day.time_since_epoch()}.count()));
  }
}

}  // namespace
}  // namespace pimzu
