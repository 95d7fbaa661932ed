#include "update/FileMTimeU.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <optional>

#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::TempDir;

// 2023-11-14 22:13:20.1234567 UTC.
constexpr uint64_t kSubSecond = 133444736001234567;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

void ExpectSameTime(const timespec& actual, const timespec& expected) {
  EXPECT_EQ(actual.tv_sec, expected.tv_sec);
  EXPECT_EQ(actual.tv_nsec, expected.tv_nsec);
}

TEST(FileMTime, SetThenGetGivesTheSameTime) {
  TempDir dir;
  const std::string file = dir / "pimzu.exe";
  test::WriteFile(file, "program");
  const uint64_t values[] = {
      kSubSecond,
      kUnixEpochTicks + 784111777 * kTicksPerSecond,
      kUnixEpochTicks + 4102444800 * kTicksPerSecond +
          9999999,  // 2100-01-01, last tick of its first second
      kUnixEpochTicks + 1,
  };
  for (uint64_t ticks : values) {
    SCOPED_TRACE(ticks);
    ASSERT_TRUE(SetFileMTime(file, FromTicks(ticks)));
    FileTime read;
    GetFileMTime(file, read);
    EXPECT_EQ(Ticks(read), ticks);
  }
}

TEST(FileMTime, WritesAndReadsTheFilesOwnTime) {
  TempDir dir;
  const std::string file = dir / "pimzu.exe";
  test::WriteFile(file, "program");

  ASSERT_TRUE(SetFileMTime(file, FromTicks(kSubSecond)));
  ExpectSameTime(StatOf(file).st_mtim, {1700000000, 123456700});

  const timespec times[2] = {{0, UTIME_OMIT}, {784111777, 987654300}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  FileTime read;
  GetFileMTime(file, read);
  EXPECT_EQ(Ticks(read), kUnixEpochTicks + 784111777 * kTicksPerSecond + 9876543);
}

TEST(FileMTime, SettingLeavesTheAccessTimeAlone) {
  TempDir dir;
  const std::string file = dir / "pimzu.exe";
  test::WriteFile(file, "program");
  const timespec times[2] = {{1000000000, 111111100}, {1000000000, 222222200}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  ASSERT_TRUE(SetFileMTime(file, FromTicks(kSubSecond)));
  FileTime read;
  GetFileMTime(file, read);

  ExpectSameTime(StatOf(file).st_atim, times[0]);
  ExpectSameTime(StatOf(file).st_mtim, {1700000000, 123456700});
}

TEST(FileMTime, FileOpenForWritingElsewhere) {
  TempDir dir;
  const std::string file = dir / "pimzu.exe";
  const Descriptor writer{open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  ASSERT_GE(writer.fd, 0);
  ASSERT_EQ(write(writer.fd, "partial", 7), 7);

  FileTime read;
  GetFileMTime(file, read);
  EXPECT_EQ(Ticks(read), Ticks(*FromTimespec(StatOf(file).st_mtim)));

  EXPECT_TRUE(SetFileMTime(file, FromTicks(kSubSecond)));
  GetFileMTime(file, read);
  EXPECT_EQ(Ticks(read), kSubSecond);
}

TEST(FileMTime, MissingFile) {
  TempDir dir;
  const std::string file = dir / "missing.exe";
  FileTime time{0x1234, 0x5678};
  GetFileMTime(file, time);
  EXPECT_EQ(time.Low, 0x1234u);
  EXPECT_EQ(time.High, 0x5678u);

  EXPECT_FALSE(SetFileMTime(file, FromTicks(kSubSecond)));
  EXPECT_FALSE(test::FileExists(file));
  EXPECT_FALSE(SetFileMTime(dir / "no-dir/missing.exe", FromTicks(kSubSecond)));
}

TEST(FileTime, TimesTheCountCannotHoldAreNone) {
  constexpr int64_t kFirst = -kUnixEpochTicks / kTicksPerSecond;  // 1601-01-01
  struct Case {
    timespec ts;
    std::optional<uint64_t> ticks;
  };
  const Case cases[] = {
      {{kFirst, 0}, 0},
      {{kFirst - 1, 999999999}, std::nullopt},
      {{0, 100}, kUnixEpochTicks + 1},
      {{0, -1}, std::nullopt},
      {{0, 1000000000}, std::nullopt},
      {{std::numeric_limits<time_t>::max(), 0}, std::nullopt},
      {{std::numeric_limits<time_t>::min(), 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts.tv_sec);
    const auto t = FromTimespec(c.ts);
    ASSERT_EQ(t.has_value(), c.ticks.has_value());
    if (t) {
      EXPECT_EQ(Ticks(*t), *c.ticks);
    }
  }
}

// tmpfs keeps 64-bit seconds, so a file there can carry a time long after the
// count's end; it reads as unknown.
TEST(FileMTime, ATimeTooLateForTheCountReadsAsZero) {
  const std::string file = "/dev/shm/pimzu-mtime-" + std::to_string(getpid());
  test::WriteFile(file, "program");
  const timespec times[2] = {{0, UTIME_OMIT}, {std::numeric_limits<time_t>::max() / 2, 0}};
  const bool stored = utimensat(AT_FDCWD, file.c_str(), times, 0) == 0 &&
                      StatOf(file).st_mtim.tv_sec == times[1].tv_sec;
  FileTime read{1, 1};
  GetFileMTime(file, read);
  unlink(file.c_str());
  if (!stored) GTEST_SKIP() << "/dev/shm does not keep such a time here";
  EXPECT_EQ(Ticks(read), 0u);
}

// Nobody has the FIFO open at the other end, so any blocking open would hang here.
TEST(FileMTime, FifoDoesNotBlock) {
  TempDir dir;
  const std::string fifo = dir / "pimzu.exe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  FileTime read;
  GetFileMTime(fifo, read);
  EXPECT_EQ(Ticks(read), Ticks(*FromTimespec(StatOf(fifo).st_mtim)));

  SetFileMTime(fifo, FromTicks(kSubSecond));
}

}  // namespace
}  // namespace pimzu
