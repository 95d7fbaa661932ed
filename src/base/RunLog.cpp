#include "base/RunLog.h"

#include <algorithm>
#include <chrono>

#include "base/Clock.h"
#include "base/RunLogFile.h"

namespace pimzu {
namespace {

// Zero-padded to width: the stamp is read by people and by tools alike.
void AppendDigits(std::string& out, uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = n; pad < width; ++pad) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

// The calendar of std::chrono over 64-bit seconds: no time_t, which is 32 bits
// on a 32-bit Windows build and ends in 2038.
std::string UtcText(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::string stamp;
  stamp.reserve(20);
  AppendDigits(stamp, static_cast<uint64_t>(std::max(0, static_cast<int>(date.year()))), 4);
  stamp += '-';
  AppendDigits(stamp, static_cast<unsigned>(date.month()), 2);
  stamp += '-';
  AppendDigits(stamp, static_cast<unsigned>(date.day()), 2);
  stamp += 'T';
  AppendDigits(stamp, static_cast<uint64_t>(clock.hours().count()), 2);
  stamp += ':';
  AppendDigits(stamp, static_cast<uint64_t>(clock.minutes().count()), 2);
  stamp += ':';
  AppendDigits(stamp, static_cast<uint64_t>(clock.seconds().count()), 2);
  stamp += 'Z';
  return stamp;
}

// The size is looked at once, here: a run writes a few lines, and a log that
// rotated in the middle of one would split it over two files.
void OpenRunLog(const std::string& path, int64_t maxBytes) {
  const int64_t size = runlog::Open(path);
  if (size >= 0 && size >= maxBytes && runlog::MoveAside(path + ".1")) runlog::Open(path);
}

// One unbuffered write per line: what a crash leaves is every line written.
void LogLine(std::string_view text) {
  if (!runlog::IsOpen()) return;
  std::string line = UtcText(UtcSecondsNow()) + " ";
  const size_t start = line.size();
  line.reserve(start + text.size() + 1);
  line += text;
  // A line of the log is one event, read on a terminal too: a line end inside
  // would forge another, and a server's bytes could steer the terminal.
  for (size_t i = start; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) line[i] = ' ';
  }
  line += '\n';
  runlog::Append(line);
}

}  // namespace pimzu
