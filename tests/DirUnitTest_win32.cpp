#include "base/DirUnit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/WinText_win32.h"

namespace pimzu {
namespace {

struct SlashCase {
  std::string in, del, add, dir;
};

// A path given with forward slashes works as well; a drive's colon ends a
// directory part.
TEST(DirUnit, SlashHelpersAndDirectoryPart) {
  const SlashCase cases[] = {
      {"", "", "\\", ""},
      {"\\", "", "\\", "\\"},
      {"C:\\Tools", "C:\\Tools", "C:\\Tools\\", "C:\\"},
      {"C:\\Tools\\", "C:\\Tools", "C:\\Tools\\", "C:\\Tools\\"},
      {"C:\\Tools\\\\", "C:\\Tools\\", "C:\\Tools\\\\", "C:\\Tools\\\\"},
      {"C:\\Tools\\upd.exe", "C:\\Tools\\upd.exe", "C:\\Tools\\upd.exe\\", "C:\\Tools\\"},
      {"C:", "C:", "C:\\", "C:"},
      {"C:upd.exe", "C:upd.exe", "C:upd.exe\\", "C:"},
      {"C:/Tools/upd.exe", "C:/Tools/upd.exe", "C:/Tools/upd.exe\\", "C:/Tools/"},
      {"C:/Tools/", "C:/Tools", "C:/Tools/", "C:/Tools/"},
      {"pimzu.exe", "pimzu.exe", "pimzu.exe\\", ""},
      {"D:\\数据\\更新\\pimzu_l.exe", "D:\\数据\\更新\\pimzu_l.exe",
       "D:\\数据\\更新\\pimzu_l.exe\\", "D:\\数据\\更新\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DelSlash(c.in), c.del);
    EXPECT_EQ(AddSlash(c.in), c.add);
    EXPECT_EQ(ExtractFilePath(c.in), c.dir);
  }
}

TEST(DirUnit, ValuesComputedBeforeMain) {
  std::vector<wchar_t> exe(32768);
  const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  const std::string path = Utf8(std::wstring_view(exe.data(), n));
  const std::string dir = path.substr(0, path.rfind('\\'));
  EXPECT_EQ(AppDir, dir);
  EXPECT_EQ(AppPath, dir + "\\");
  EXPECT_FALSE(WinDir.empty());
  EXPECT_EQ(WinPath, WinDir + "\\");
  EXPECT_FALSE(SysDir.empty());
  EXPECT_EQ(SysPath, SysDir + "\\");
  EXPECT_FALSE(TmpDir.empty());
  EXPECT_NE(TmpDir.back(), '\\') << "the trailing backslash of GetTempPath goes";
  EXPECT_EQ(TmpPath, TmpDir + "\\");
  std::vector<wchar_t> windir(32768);
  const DWORD w = GetEnvironmentVariableW(L"windir", windir.data(), 32768);
  EXPECT_EQ(EnvWinDir, Utf8(std::wstring_view(windir.data(), w)));
}

}  // namespace
}  // namespace pimzu
