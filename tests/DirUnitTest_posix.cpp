#include "base/DirUnit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace pimzu {
namespace {

struct SlashCase {
  std::string in, del, add, dir;
};

TEST(DirUnit, SlashHelpersAndDirectoryPart) {
  const SlashCase cases[] = {
      {"", "", "/", ""},
      {"/", "", "/", "/"},
      {"/opt/tool", "/opt/tool", "/opt/tool/", "/opt/"},
      {"/opt/tool/", "/opt/tool", "/opt/tool/", "/opt/tool/"},
      {"/opt/tool//", "/opt/tool/", "/opt/tool//", "/opt/tool//"},
      {"pimzu.exe", "pimzu.exe", "pimzu.exe/", ""},
      {"/pimzu_l", "/pimzu_l", "/pimzu_l/", "/"},
      {"/数据/更新\\", "/数据/更新\\", "/数据/更新\\/", "/数据/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DelSlash(c.in), c.del);
    EXPECT_EQ(AddSlash(c.in), c.add);
    EXPECT_EQ(ExtractFilePath(c.in), c.dir);
  }
}

TEST(DirUnit, ExecutableAtTheRootGivesRootPath) {
  const std::string appDir = DelSlash(ExtractFilePath("/pimzu_l"));
  EXPECT_EQ(appDir, "");
  EXPECT_EQ(AddSlash(appDir), "/");
}

TEST(DirUnit, ValuesComputedBeforeMain) {
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const auto expected = std::filesystem::canonical(exe).parent_path().string();
  EXPECT_EQ(AppDir, expected);
  EXPECT_EQ(AppPath, expected + "/");
  EXPECT_FALSE(TmpDir.empty());
  EXPECT_NE(TmpDir.back(), '/');
  EXPECT_EQ(TmpPath, TmpDir + "/");
  EXPECT_EQ(WinDir, "");
  EXPECT_EQ(WinPath, "/");
  EXPECT_EQ(SysPath, "/");
}

}  // namespace
}  // namespace pimzu
