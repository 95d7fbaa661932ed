#include "update/FileMTimeU.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/WinText_win32.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::TempDir;

// 2023-11-14 22:13:20.1234567 UTC.
constexpr uint64_t kSubSecond = 133444736001234567;

uint64_t TicksOf(const FILETIME& time) {
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The file's times as the system itself reports them, not through our calls.
WIN32_FILE_ATTRIBUTE_DATA TimesOf(const std::string& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(Wide(file).c_str(), GetFileExInfoStandard, &data);
  return data;
}

TEST(FileMTime, SetThenGetGivesTheSameTimeToTheHundredNanoseconds) {
  TempDir dir;
  const std::string file = dir / "pimzu.exe";
  test::WriteFile(file, "program");
  for (const uint64_t ticks : {kSubSecond, uint64_t{kUnixEpochTicks} + 1,
                               uint64_t{kUnixEpochTicks} + 4102444800ull * kTicksPerSecond}) {
    SCOPED_TRACE(ticks);
    ASSERT_TRUE(SetFileMTime(file, FromTicks(ticks)));
    // Wine has no creation time of its own to show it untouched: it reports
    // the last write there too.
    EXPECT_EQ(TicksOf(TimesOf(file).ftLastWriteTime), ticks);
    FileTime read;
    GetFileMTime(file, read);
    EXPECT_EQ(Ticks(read), ticks);
  }
}

// Another program may hold the file open, reading and writing, and let others do so.
TEST(FileMTime, AFileOpenForWritingElsewhere) {
  TempDir dir;
  const std::string file = dir / "pimzu.exe";
  HANDLE writer = CreateFileW(Wide(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileMTime(file, FromTicks(kSubSecond)));
  FileTime read;
  GetFileMTime(file, read);
  EXPECT_EQ(Ticks(read), kSubSecond);
  CloseHandle(writer);
}

TEST(FileMTime, AMissingFileOrADirectory) {
  TempDir dir;
  const std::string missing = dir / "missing.exe";
  FileTime time{0x1234, 0x5678};
  GetFileMTime(missing, time);
  EXPECT_EQ(time.Low, 0x1234u);
  EXPECT_EQ(time.High, 0x5678u);
  EXPECT_FALSE(SetFileMTime(missing, FromTicks(kSubSecond)));
  EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is created";
  std::filesystem::create_directory(dir / "folder");
  GetFileMTime(dir / "folder", time);
  EXPECT_EQ(time.Low, 0x1234u) << "a directory is no file";
}

}  // namespace
}  // namespace pimzu
