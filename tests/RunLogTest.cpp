// What the run log makes of each line, whichever system keeps its file: the
// time stamp, and one event a line.
#include "base/RunLog.h"

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "fixtures/RunLogLines.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::LinesOf;
using test::ParseStamp;
using test::TextsOf;

// Each test's log is closed before its folder goes: an open file keeps it.
class RunLog : public testing::Test {
 protected:
  void TearDown() override { OpenRunLog(""); }
  test::TempDir dir;
};

TEST_F(RunLog, StampsEachLineWithTheTimeInUtc) {
  const std::string path = dir / "pimzu_l.log";
  OpenRunLog(path);
  const int64_t before = UtcSecondsNow();
  LogLine("stamped");
  const int64_t after = UtcSecondsNow();
  const std::vector<std::string> lines = LinesOf(path);
  ASSERT_EQ(lines.size(), 1u);
  const std::optional<int64_t> stamp = ParseStamp(lines[0]);
  ASSERT_TRUE(stamp) << lines[0];
  EXPECT_GE(*stamp, before - 2);
  EXPECT_LE(*stamp, after + 2);
}

// Leap days, the 32-bit time_t's last second and the one after it.
TEST(RunLogStamp, IsTheCalendarTimeOfAnySecond) {
  const struct {
    int64_t seconds;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"}, {1797487804, "2026-12-17T06:10:04Z"},
      {2147483647, "2038-01-19T03:14:07Z"}, {2147483648, "2038-01-19T03:14:08Z"},
      {4102444800, "2100-01-01T00:00:00Z"}, {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"}, {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(UtcText(c.seconds), c.stamp) << c.seconds;
}

TEST_F(RunLog, KeepsEachLineOneLine) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"a\nb", "a b"},
      {"a\r\nb", "a  b"},  // a blank for each
      {"\r\n\n", "   "},   // nothing but line ends
      {"ends with a line end\n", "ends with a line end "},
      {"ends with a line end\r\n", "ends with a line end  "},
      // A server's reason phrase may hold what would steer a terminal.
      {"\x1b[2Jcleared\x07\x7f", " [2Jcleared  "},
      {"a\tb", "a\tb"},
      // C1 controls (CSI, NEL) and bidirectional controls, each one character.
      {"\xc2\x9b"
       "2Jx\xc2\x85y",
       " 2Jx y"},
      {"evil\u202etxt.exe \u2066a\u2069 \u061c\u200f", "evil txt.exe  a    "},
      // A viewer may break the line at these.
      {"one\u2028two\u2029three", "one two three"},
      // Bytes that are no UTF-8: a Latin-1 terminal takes 0x9b for CSI.
      {"\x9b"
       "2J \xff \xc0\xaf \xe2\x80",
       " 2J        "},  // one blank a byte
      // Text stays as it is, Chinese and the marks beside those blanked.
      {"更新失败，使用旧版程序 — © 😀", "更新失败，使用旧版程序 — © 😀"},
      {"", ""},  // still a line of its own
  };
  const std::string path = dir / "pimzu_l.log";
  OpenRunLog(path);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    LogLine(c.text);
    expected.push_back(c.logged);
  }
  EXPECT_EQ(TextsOf(path), expected);
}

}  // namespace
}  // namespace pimzu
