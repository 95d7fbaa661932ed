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

// The length of the well-formed UTF-8 sequence that starts at text[i] (no
// overlong form, no surrogate, nothing past U+10FFFF); 0 when none does.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - i < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
  }
  return length;
}

char32_t CodePointAt(std::string_view text, size_t i, size_t length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  char32_t point = lead & (0xff >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  }
  return point;
}

// The C1 controls, the line and paragraph separators, and the marks and
// embeddings that reorder a line's text.
bool SteersTheText(char32_t point) {
  return (point >= 0x80 && point <= 0x9f) || point == 0x61c || point == 0x200e || point == 0x200f ||
         point == 0x2028 || point == 0x2029 || (point >= 0x202a && point <= 0x202e) ||
         (point >= 0x2066 && point <= 0x2069);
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
  line.reserve(line.size() + text.size() + 1);
  // A line of the log is one event, read on a terminal too: a line end inside
  // would forge another, a server's bytes could steer the terminal (C0 and C1
  // controls, or a byte a Latin-1 terminal takes for one) or show the line's
  // words in another order (the bidirectional controls). Each becomes a blank.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      line += (c < 0x20 && c != '\t') || c == 0x7f ? ' ' : static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      line += ' ';
      ++i;
      continue;
    }
    if (SteersTheText(CodePointAt(text, i, length))) {
      line += ' ';
    } else {
      line.append(text, i, length);
    }
    i += length;
  }
  line += '\n';
  runlog::Append(line);
}

}  // namespace pimzu
