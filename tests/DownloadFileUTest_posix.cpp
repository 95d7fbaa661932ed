#include "files/DownloadFileU.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whatever an attacker left under the download's name, the file made is a
// new one in the folder, and nothing outside it is touched.
TEST(TDownloadFile, IsMadeAfreshWhateverHadItsName) {
  TempDir dir;
  TempDir outside;
  const std::string name = dir / "downtemp.tmp";
  const std::string secret = outside / "secret";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"a link to a file elsewhere",
       [&] {
         WriteFile(secret, "secret");
         chmod(secret.c_str(), 0600);
         symlink(secret.c_str(), name.c_str());
       }},
      {"a dangling link", [&] { symlink(secret.c_str(), name.c_str()); }},
      {"a FIFO", [&] { mkfifo(name.c_str(), 0666); }},
      {"an empty directory", [&] { std::filesystem::create_directory(name); }},
      {"a hard link to the copy", [&] { link((dir / "pimzu.exe").c_str(), name.c_str()); }},
      {"a read-only file",
       [&] {
         WriteFile(name, "old");
         chmod(name.c_str(), 0444);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(secret);
    WriteFile(dir / "pimzu.exe", "the copy");
    c.plant();
    {
      TDownloadFile file(name);
      std::string error;
      ASSERT_TRUE(file.Create(error)) << error;
      ASSERT_TRUE(file.Write("downloaded"));
      EXPECT_FALSE(IsLink(name));
      EXPECT_EQ(ReadFile(name), "downloaded");
      EXPECT_EQ(ModeOf(name), 0600u);
    }
    EXPECT_FALSE(test::FileExists(name)) << "not kept: it goes with the object";
    EXPECT_EQ(ReadFile(dir / "pimzu.exe"), "the copy");
    if (test::FileExists(secret)) {
      EXPECT_EQ(ReadFile(secret), "secret");
      EXPECT_EQ(ModeOf(secret), 0600u);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()),
                            std::filesystem::directory_iterator()),
              test::FileExists(secret) ? 1 : 0)
        << "nothing made outside the folder";
  }
}

TEST(TDownloadFile, ADirectoryWithSomethingInItIsNotRemoved) {
  TempDir dir;
  const std::string name = dir / "downtemp.tmp";
  std::filesystem::create_directory(name);
  WriteFile(name + "/inside", "kept");
  TDownloadFile file(name);
  std::string error;
  EXPECT_FALSE(file.Create(error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFile(name + "/inside"), "kept");
}

TEST(TDownloadFile, ReadsBackWhatTheFileHolds) {
  TempDir dir;
  TDownloadFile file(dir / "downtemp.tmp");
  std::string error;
  ASSERT_TRUE(file.Create(error));
  const std::string data(3 * 1024 * 1024 + 5, 'd');
  ASSERT_TRUE(file.Write(data));
  // What another writer did to the file is what is read: the bytes checked
  // are the bytes that would be installed.
  {
    FILE* f = std::fopen((dir / "downtemp.tmp").c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fputc('X', f);
    std::fclose(f);
  }
  std::string back;
  ASSERT_TRUE(file.ReadBack([&back](std::string_view block) { back += block; }));
  EXPECT_EQ(back, "X" + data.substr(1));
}

TEST(TDownloadFile, AStampHoldsOnlyWhenTheFileSystemKeepsTheTime) {
  TempDir dir;
  TDownloadFile file(dir / "downtemp.tmp");
  std::string error;
  ASSERT_TRUE(file.Create(error));
  const FileTime at = *FromTimespec({1700000000, 0});
  EXPECT_TRUE(file.Stamp(at));
  struct stat st {};
  ASSERT_EQ(stat((dir / "downtemp.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  // The year 9000: ext4 keeps times up to 2446 and clamps later ones.
  const FileTime far = *FromTimespec({221845392000, 0});
  EXPECT_EQ(file.Stamp(far), test::FolderKeepsTime(dir.path(), 221845392000));
}

TEST(NewCopyMode, TheOldCopysBitsWithoutTheDangerousOnes) {
  struct Case {
    std::optional<mode_t> replaced;
    mode_t fallback, umask, expected;
  };
  const Case cases[] = {
      {0100755, 0755, 022, 0755},      {0100750, 0755, 077, 0750},
      {0104755, 0755, 022, 0755},      {0102775, 0755, 022, 0755},
      {0101777, 0755, 0, 0755},        {0100700, 0755, 022, 0700},
      {std::nullopt, 0755, 022, 0755}, {std::nullopt, 0755, 027, 0750},
      {std::nullopt, 0644, 022, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replaced.value_or(0));
    EXPECT_EQ(NewCopyMode(c.replaced, c.fallback, c.umask), c.expected);
  }
}

TEST(TDownloadFile, SealTakesTheBitsOfTheFileReplacedNeverOfALinksTarget) {
  TempDir dir;
  const std::string copy = dir / "pimzu.exe";
  const mode_t mask = umask(022);
  struct Case {
    const char* name;
    std::function<void()> place;
    mode_t expected;
  };
  const Case cases[] = {
      {"setuid and world-writable",
       [&] {
         WriteFile(copy, "old");
         chmod(copy.c_str(), 04777);
       },
       0755},
      {"private",
       [&] {
         WriteFile(copy, "old");
         chmod(copy.c_str(), 0700);
       },
       0700},
      {"a link to a private file",
       [&] {
         WriteFile(dir / "elsewhere", "x");
         chmod((dir / "elsewhere").c_str(), 0700);
         ASSERT_EQ(symlink((dir / "elsewhere").c_str(), copy.c_str()), 0);
       },
       0755},
      {"none", [] {}, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(copy);
    std::filesystem::remove(dir / "elsewhere");
    c.place();
    TDownloadFile file(dir / "downtemp.tmp");
    std::string error;
    ASSERT_TRUE(file.Create(error));
    ASSERT_TRUE(file.Seal(copy, 0755));
    EXPECT_EQ(ModeOf(dir / "downtemp.tmp"), c.expected);
  }
  umask(mask);
}

TEST(TDownloadFile, MovesOnlyTheFileItMade) {
  TempDir dir;
  const std::string copy = dir / "pimzu.exe";
  {
    WriteFile(copy, "old");
    TDownloadFile file(dir / "downtemp.tmp");
    std::string error;
    ASSERT_TRUE(file.Create(error));
    ASSERT_TRUE(file.Write("new"));
    ASSERT_TRUE(file.MoveTo(copy));
    EXPECT_EQ(ReadFile(copy), "new");
  }
  EXPECT_EQ(ReadFile(copy), "new") << "moved into place, it is no longer the object's to remove";
  {
    WriteFile(copy, "old");
    TDownloadFile file(dir / "downtemp.tmp");
    std::string error;
    ASSERT_TRUE(file.Create(error));
    ASSERT_TRUE(file.Write("new"));
    // Another process puts a file of its own under the download's name.
    WriteFile(dir / "swapped", "swapped");
    std::filesystem::rename(dir / "swapped", dir / "downtemp.tmp");
    EXPECT_FALSE(file.StillOurs());
    EXPECT_FALSE(file.MoveTo(copy));
    EXPECT_EQ(ReadFile(copy), "old");
  }
  EXPECT_EQ(ReadFile(dir / "downtemp.tmp"), "swapped") << "not ours, so not removed";
  {
    TDownloadFile file(dir / "kept.tmp");
    std::string error;
    ASSERT_TRUE(file.Create(error));
    file.Keep();
  }
  EXPECT_TRUE(test::FileExists(dir / "kept.tmp"));
}

}  // namespace
}  // namespace pimzu
