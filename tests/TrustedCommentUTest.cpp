#include "update/TrustedCommentU.h"

#include <gtest/gtest.h>

namespace pimzu {
namespace {

TEST(ReadTrustedComment, TheFieldsMinisignWrites) {
  struct Case {
    std::string comment;
    std::optional<int64_t> timestamp;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"timestamp:1797439765\tfile:pimzu.exe\thashed", 1797439765, "pimzu.exe"},
      {"timestamp:1797439765\tfile:pimzu.exe", 1797439765, "pimzu.exe"},
      {"file:pimzu.exe\ttimestamp:12", 12, "pimzu.exe"},
      {"timestamp:0", 0, std::nullopt},
      {"pimzu.exe version 2", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // Only tabs part the fields; a name may hold blanks.
      {"timestamp:5 file:pimzu.exe", std::nullopt, std::nullopt},
      {"file:my program.exe", std::nullopt, "my program.exe"},
      {"timestamp:-5\tfile:", std::nullopt, ""},
      {"timestamp:12x", std::nullopt, std::nullopt},
      {"timestamp:9999999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const TrustedFields fields = ReadTrustedComment(c.comment);
    EXPECT_EQ(fields.timestamp, c.timestamp);
    EXPECT_EQ(fields.file, c.file);
  }
}

TEST(MayReplace, OnlyTheNewestReleaseOfTheTargetInstalls) {
  const TrustedFields at100{100, "pimzu.exe"};
  const TrustedFields untimed{std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    TrustedFields offered;
    std::optional<TrustedFields> installed;
    bool allowed;
  };
  const Case cases[] = {
      {"first install", at100, std::nullopt, true},
      {"newer", {101, "pimzu.exe"}, at100, true},
      {"the same release again", at100, at100, true},
      {"older: a replay", {99, "pimzu.exe"}, at100, false},
      {"another file the key signed", {200, "setup.exe"}, at100, false},
      {"another file, first install", {200, "pimzu.dll"}, std::nullopt, false},
      {"the name in other letters", {200, "PIMZU.EXE"}, at100, true},
      {"no file named", {200, std::nullopt}, at100, true},
      {"no time, the installed one has one", untimed, at100, false},
      {"no time, nor the installed one", untimed, untimed, true},
      {"a time, the installed one has none", at100, untimed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayReplace(c.offered, c.installed, "pimzu.exe"), c.allowed);
  }
}

}  // namespace
}  // namespace pimzu
