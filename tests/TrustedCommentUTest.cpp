#include "update/TrustedCommentU.h"

#include <gtest/gtest.h>

namespace pimzu {
namespace {

TEST(ReadTrustedComment, TheFieldsMinisignWrites) {
  struct Case {
    std::string comment;
    std::optional<int64_t> timestamp;
    std::optional<std::string> file;
    bool hashed = false;
  };
  const Case cases[] = {
      {"timestamp:1797439765\tfile:pimzu.exe\thashed", 1797439765, "pimzu.exe", true},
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
      {"hashed", std::nullopt, std::nullopt, true},
      {"file:hashed", std::nullopt, "hashed", false},
      {"timestamp:1\tunhashed\thashed2", 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const TrustedFields fields = ReadTrustedComment(c.comment);
    EXPECT_EQ(fields.timestamp, c.timestamp);
    EXPECT_EQ(fields.file, c.file);
    EXPECT_EQ(fields.hashed, c.hashed);
  }
}

TEST(MayReplace, OnlyTheNewestReleaseOfTheTargetInstalls) {
  const TrustedFields at100{100, "pimzu.exe"};
  const TrustedFields untimed{std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    TrustedFields offered;
    std::optional<TrustedFields> installed;
    int64_t oldest;
    bool allowed;
  };
  const Case cases[] = {
      {"first install", at100, std::nullopt, 0, true},
      {"newer", {101, "pimzu.exe"}, at100, 0, true},
      {"the same release again", at100, at100, 0, true},
      {"older: a replay", {99, "pimzu.exe"}, at100, 0, false},
      {"another file the key signed", {200, "setup.exe"}, at100, 0, false},
      {"another file, first install", {200, "pimzu.dll"}, std::nullopt, 0, false},
      {"the name in other letters", {200, "PIMZU.EXE"}, at100, 0, true},
      {"no file named", {200, std::nullopt}, at100, 0, false},
      {"no file named, first install", {200, std::nullopt}, std::nullopt, 0, false},
      {"no time, the installed one has one", {std::nullopt, "pimzu.exe"}, at100, 0, false},
      {"no time, first install", {std::nullopt, "pimzu.exe"}, std::nullopt, 0, false},
      {"a time, the installed one has none", at100, untimed, 0, true},
      // The floor holds with nothing kept, and under what is kept.
      {"first install below the floor", {99, "pimzu.exe"}, std::nullopt, 100, false},
      {"first install at the floor", at100, std::nullopt, 100, true},
      {"the kept one is older than the floor", {99, "pimzu.exe"}, {{50, "pimzu.exe"}}, 100, false},
      {"the kept one has no time", {99, "pimzu.exe"}, untimed, 100, false},
      {"above the floor, below the kept one", {150, "pimzu.exe"}, {{200, "pimzu.exe"}}, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayReplace(c.offered, c.installed, "pimzu.exe", c.oldest), c.allowed);
  }
}

}  // namespace
}  // namespace pimzu
