#include "files/DownloadFileU.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/AppEnd.h"
#include "base/Watchdog.h"
#include "base/WinText_win32.h"
#include "files/FileOpsU.h"
#include "fixtures/RunningCopy_win32.h"
#include "fixtures/TestSupport.h"
#include "update/FileMTimeU.h"

namespace pimzu {
namespace {

using test::ReadFile;
using test::RunningCopy;
using test::TempDir;
using test::WriteFile;

void SetReadOnly(const std::string& path, bool readOnly) {
  SetFileAttributesW(Wide(path).c_str(),
                     readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

TEST(TDownloadFile, IsMadeAfreshAndGoesUnlessKeptOrMoved) {
  TempDir dir;
  const std::string name = dir / "downtemp.tmp";
  WriteFile(name, "an old download");
  {
    TDownloadFile file(name);
    std::string error;
    ASSERT_TRUE(file.Create(error)) << error;
    ASSERT_TRUE(file.Write("downloaded"));
    std::string back;
    ASSERT_TRUE(file.ReadBack([&back](std::string_view b) { back += b; }));
    EXPECT_EQ(back, "downloaded");
    EXPECT_TRUE(file.UnchangedSinceWritten());
    EXPECT_GT(file.FreeSpace(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(name)) << "not kept: it goes with the object";
  {
    TDownloadFile file(name);
    std::string error;
    ASSERT_TRUE(file.Create(error));
    file.Keep();
  }
  EXPECT_TRUE(std::filesystem::exists(name));
}

// No other program can open the file while it is being written.
TEST(TDownloadFile, IsSharedWithNobody) {
  TempDir dir;
  TDownloadFile file(dir / "downtemp.tmp");
  std::string error;
  ASSERT_TRUE(file.Create(error));
  HANDLE other = CreateFileW(Wide(dir / "downtemp.tmp").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

// The read-only attribute protects an entry here, as the system's own delete
// honours it: an old download marked so is not removed.
TEST(TDownloadFile, AReadOnlyOldDownloadIsLeftAlone) {
  TempDir dir;
  const std::string name = dir / "downtemp.tmp";
  WriteFile(name, "keep");
  SetReadOnly(name, true);
  TDownloadFile file(name);
  std::string error;
  EXPECT_FALSE(file.Create(error));
  EXPECT_FALSE(error.empty());
  SetReadOnly(name, false);
  EXPECT_EQ(ReadFile(name), "keep");
}

TEST(TDownloadFile, AStampHoldsToTheHundredNanoseconds) {
  TempDir dir;
  {
    TDownloadFile file(dir / "downtemp.tmp");
    std::string error;
    ASSERT_TRUE(file.Create(error));
    EXPECT_TRUE(file.Stamp(FromTicks(133444736001234567)));
    file.Keep();
  }
  FileTime kept;
  GetFileMTime(dir / "downtemp.tmp", kept);
  EXPECT_EQ(Ticks(kept), 133444736001234567u);
}

TEST(TDownloadFile, TakesTheCopysPlaceUnlessTheCopyIsRunningOrOpen) {
  TempDir dir;
  const std::string copy = dir / "pimzu.exe";
  const auto download = [&](const std::string& body) {
    auto file = std::make_unique<TDownloadFile>(dir / "downtemp.tmp");
    std::string error;
    EXPECT_TRUE(file->Create(error)) << error;
    EXPECT_TRUE(file->Write(body));
    EXPECT_TRUE(file->Seal(copy, 0755));
    return file;
  };
  {
    SCOPED_TRACE("the copy is running");
    const RunningCopy running(copy);
    ASSERT_TRUE(running.started());
    auto file = download("new");
    EXPECT_FALSE(file->MoveTo(copy));
    EXPECT_NE(ReadFile(copy), "new");
  }
  {
    SCOPED_TRACE("the copy is open in another program");
    WriteFile(copy, "old");
    HANDLE open = CreateFileW(Wide(copy).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    auto file = download("new");
    EXPECT_FALSE(file->MoveTo(copy));
    CloseHandle(open);
    EXPECT_EQ(ReadFile(copy), "old");
    EXPECT_TRUE(file->MoveTo(copy)) << "once the other program lets go";
    file.reset();
    EXPECT_EQ(ReadFile(copy), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "downtemp.tmp"));
  }
}

// Shared with nobody, the download cannot be renamed away or deleted by
// another program while it is open, so nothing can take its name meanwhile.
TEST(TDownloadFile, CannotBeSwappedWhileItIsOpen) {
  TempDir dir;
  TDownloadFile file(dir / "downtemp.tmp");
  std::string error;
  ASSERT_TRUE(file.Create(error));
  ASSERT_TRUE(file.Write("new"));
  EXPECT_FALSE(MoveFileExW(Wide(dir / "downtemp.tmp").c_str(), Wide(dir / "moved").c_str(), 0));
  EXPECT_FALSE(DeleteFileW(Wide(dir / "downtemp.tmp").c_str()));
  EXPECT_TRUE(file.StillOurs());
}

// The abrupt end's removal deletes through the handle, which follows the file
// to its new name: once renamed, the file is the new copy and out of its
// reach. Once the end is asked for, it is not renamed at all. Last in the
// file: the end, once asked for, stays asked for.
TEST(TDownloadFile, TheRenameIsTheEndOfTheRemoval) {
  TempDir dir;
  const std::string copy = dir / "pimzu.exe";
  WriteFile(copy, "old");
  {
    TDownloadFile file(dir / "downtemp.tmp");
    std::string error;
    ASSERT_TRUE(file.Create(error) && file.Write("new"));
    ASSERT_TRUE(file.MoveTo(copy));
    RemoveOnAbruptEnd();
  }
  EXPECT_EQ(ReadFile(copy), "new");
  {
    TDownloadFile file(dir / "downtemp.tmp");
    std::string error;
    ASSERT_TRUE(file.Create(error) && file.Write("newer"));
    RequestAppEnd();
    EXPECT_FALSE(file.MoveTo(copy));
  }
  EXPECT_EQ(ReadFile(copy), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "downtemp.tmp"));
}

}  // namespace
}  // namespace pimzu
