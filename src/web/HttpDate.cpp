#include "web/HttpDate.h"

#include <array>
#include <chrono>

#include "base/Clock.h"

namespace pimzu {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool Take(std::string_view& s, std::string_view expected) {
  if (!s.starts_with(expected)) return false;
  s.remove_prefix(expected.size());
  return true;
}

std::string_view TakeWord(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsLetter(s[n])) ++n;
  const std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

template <size_t N>
bool IsOneOf(std::string_view word, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (word == name) return true;
  }
  return false;
}

// Month is 1..12.
bool TakeMonth(std::string_view& s, int& month) {
  const std::string_view word = TakeWord(s);
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (word == kMonths[i]) {
      month = static_cast<int>(i) + 1;
      return true;
    }
  }
  return false;
}

// Between minCount and maxCount digits, as many as there are.
bool TakeNumber(std::string_view& s, size_t minCount, size_t maxCount, int& value) {
  size_t n = 0;
  value = 0;
  while (n < maxCount && n < s.size() && IsDigit(s[n])) value = value * 10 + (s[n++] - '0');
  if (n < minCount || (n < s.size() && IsDigit(s[n]))) return false;
  s.remove_prefix(n);
  return true;
}

// asctime pads a one-digit day with a blank: "Nov  6".
bool TakePaddedDay(std::string_view& s, int& day) {
  Take(s, " ");
  return TakeNumber(s, 1, 2, day);
}

bool TakeTimeOfDay(std::string_view& s, int& hour, int& minute, int& second) {
  return TakeNumber(s, 2, 2, hour) && Take(s, ":") && TakeNumber(s, 2, 2, minute) && Take(s, ":") &&
         TakeNumber(s, 2, 2, second);
}

int CurrentYear() {
  namespace chrono = std::chrono;
  const chrono::sys_seconds now{chrono::seconds{UtcSecondsNow()}};
  return static_cast<int>(chrono::year_month_day{chrono::floor<chrono::days>(now)}.year());
}

// The year ending in the two digits that lies in the 100 years ending 50 years
// from now: far-future readings are taken as past years.
int FullYear(int twoDigits) {
  const int now = CurrentYear();
  int year = now - now % 100 + twoDigits;
  if (year > now + 50) year -= 100;
  if (year <= now - 50) year += 100;
  return year;
}

std::optional<FileTime> ToFileTime(int year, int month, int day, int hour, int minute, int second) {
  namespace chrono = std::chrono;
  const chrono::year_month_day date{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                                    chrono::day{static_cast<unsigned>(day)}};
  if (year < 1601 || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const int64_t unixSeconds = chrono::seconds{chrono::sys_days{date}.time_since_epoch()}.count() +
                              hour * 3600 + minute * 60 + second;
  return FromTicks(static_cast<uint64_t>(kUnixEpochTicks + unixSeconds * kTicksPerSecond));
}

}  // namespace

std::optional<FileTime> ParseHttpDate(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const std::string_view weekday = TakeWord(s);
  bool ok = false;
  if (IsOneOf(weekday, kDays) && Take(s, ", ")) {
    ok = TakeNumber(s, 2, 2, day) && Take(s, " ") && TakeMonth(s, month) && Take(s, " ") &&
         TakeNumber(s, 4, 4, year) && Take(s, " ") && TakeTimeOfDay(s, hour, minute, second) &&
         Take(s, " GMT");
  } else if (IsOneOf(weekday, kLongDays) && Take(s, ", ")) {
    ok = TakeNumber(s, 2, 2, day) && Take(s, "-") && TakeMonth(s, month) && Take(s, "-") &&
         TakeNumber(s, 2, 2, year) && Take(s, " ") && TakeTimeOfDay(s, hour, minute, second) &&
         Take(s, " GMT");
    if (ok) year = FullYear(year);
  } else if (IsOneOf(weekday, kDays) && Take(s, " ")) {
    ok = TakeMonth(s, month) && Take(s, " ") && TakePaddedDay(s, day) && Take(s, " ") &&
         TakeTimeOfDay(s, hour, minute, second) && Take(s, " ") && TakeNumber(s, 4, 4, year);
  }
  if (!ok || !s.empty()) return std::nullopt;
  return ToFileTime(year, month, day, hour, minute, second);
}

}  // namespace pimzu
