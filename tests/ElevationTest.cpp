#include "update/Elevation.h"

#include <gtest/gtest.h>

namespace pimzu {
namespace {

// The apply step's command line names the staged release and nothing else:
// the copy it replaces is always the one beside the updater.
TEST(ApplyRequestOf, OnlyTheStagedFileAndItsSignature) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool taken;
  };
  const Case cases[] = {
      {"the staged release", {kApplyArgument, "s\\pimzu.exe.staged", "s\\x.minisig"}, true},
      {"a target besides", {kApplyArgument, "s\\a", "s\\b", "C:\\Windows\\notepad.exe"}, false},
      {"no signature", {kApplyArgument, "s\\a"}, false},
      {"an empty path", {kApplyArgument, "", "s\\b"}, false},
      {"a user's document", {"C:\\My Files\\x.doc"}, false},
      {"the word elsewhere", {"x", kApplyArgument, "s\\a"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto staged = ApplyRequestOf(c.args);
    ASSERT_EQ(staged.has_value(), c.taken);
    if (staged) {
      EXPECT_EQ(staged->file, c.args[1]);
      EXPECT_EQ(staged->signature, c.args[2]);
    }
  }
}

}  // namespace
}  // namespace pimzu
