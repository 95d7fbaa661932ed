// HTTP dates. Input: the Last-Modified value as the server sends it.
//
// A date that parses is written out again, from the time it gave, in the form
// the input has: the two must agree field by field (the weekday is not checked).
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "web/HttpDate.h"

namespace pimzu::fuzz {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (!s.empty()) {
    if (s.front() == ' ') {
      s.remove_prefix(1);
      continue;
    }
    const size_t end = std::min(s.find(' '), s.size());
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return words;
}

template <class... Args>
std::string Format(const char* format, Args... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

int CurrentYear() {
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  return utc.tm_year + 1900;
}

void CheckFields(std::string_view date, FileTime parsed) {
  const uint64_t ticks = Ticks(parsed);
  Require(ticks % kTicksPerSecond == 0, "a whole number of seconds");
  const time_t unixSeconds =
      static_cast<int64_t>(ticks / kTicksPerSecond) - kUnixEpochTicks / kTicksPerSecond;
  tm utc{};
  Require(gmtime_r(&unixSeconds, &utc) != nullptr, "a time the C library can split");
  const int year = utc.tm_year + 1900;
  const char* month = kMonths[utc.tm_mon];
  const std::string clock = Format("%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
  Require(year >= 1601 && year <= 9999, "a year from 1601 to 9999");

  const size_t comma = date.find(", ");
  if (comma == 3) {
    Require(
        date.substr(5) == Format("%02d %s %04d %s GMT", utc.tm_mday, month, year, clock.c_str()),
        "the fields of \"Sun, 06 Nov 1994 08:49:37 GMT\"");
  } else if (comma != std::string_view::npos) {
    Require(date.substr(comma + 2) ==
                Format("%02d-%s-%02d %s GMT", utc.tm_mday, month, year % 100, clock.c_str()),
            "the fields of \"Sunday, 06-Nov-94 08:49:37 GMT\"");
    const int now = CurrentYear();
    Require(year > now - 50 && year <= now + 50, "a two-digit year within 50 years of now");
  } else {
    // asctime: "Sun Nov  6 08:49:37 1994"; the day may have a leading zero or blank.
    const std::vector<std::string_view> words = Words(date);
    Require(words.size() == 5, "five words in \"Sun Nov  6 08:49:37 1994\"");
    Require(words[1] == month && words[3] == clock && words[4] == Format("%04d", year) &&
                (words[2] == Format("%d", utc.tm_mday) || words[2] == Format("%02d", utc.tm_mday)),
            "the fields of \"Sun Nov  6 08:49:37 1994\"");
  }
}

}  // namespace
}  // namespace pimzu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<pimzu::FileTime> parsed = pimzu::ParseHttpDate(text);
  if (parsed) pimzu::fuzz::CheckFields(pimzu::fuzz::TrimBlanks(text), *parsed);
  return 0;
}
