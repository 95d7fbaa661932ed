#include "launcher/RunExeU.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/DirUnit.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::TempDir;

// The target runs in its own folder, whatever ours is, and gets exactly the
// one argument handed on: an argument with blanks reaches it whole (quoted,
// as CommandLineToArgvW reads it), one without reaches it byte for byte.
TEST(RunExe, StartsTheTargetInItsFolderWithExactlyTheArgument) {
  struct Case {
    std::string params;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"C:\\My Files\\x.doc", {"C:\\My Files\\x.doc"}},
      {"C:\\My Files\\", {"C:\\My Files\\"}},
      {"中文 目录\\新建.doc", {"中文 目录\\新建.doc"}},
      {"/x=1", {"/x=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    TempDir dir;
    // A folder with CJK characters and a blank in its name.
    const std::string folder = dir / "程序 目录";
    std::filesystem::create_directory(test::PathOf(folder));
    const std::string target = folder + "\\pimzu.exe";
    std::filesystem::copy_file(PIMZU_RECORD_TARGET, test::PathOf(target));
    RunExe(target, c.params);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    const auto lines = test::StartRecordOf(target);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(DelSlash(lines[0]), folder);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.args) << lines[1];
  }
}

TEST(RunExe, AMissingTargetIsSilent) {
  TempDir dir;
  RunExe(dir / "pimzu.exe", "x");
  SUCCEED();
}

}  // namespace
}  // namespace pimzu
