// What an update does with the file modes and links of a POSIX folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/UpdateFileFixture.h"

namespace pimzu::test {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(UpdateFileTest, TheNewCopyTakesTheOldCopysModeOrIsExecutable) {
  PublishSigned("new version", kServerSeconds);
  install.PutOld("old", kServerSeconds - 1);
  chmod(install.local.c_str(), 0750);
  EXPECT_EQ(Update(), kUpdateCurrent);
  EXPECT_EQ(ModeOf(install.local), 0750u) << "the old copy's permissions";

  Install fresh;
  EXPECT_EQ(UpdateFile(release.url, fresh.local, "", trust), kUpdateCurrent);
  EXPECT_EQ(ModeOf(fresh.local), 0755u) << "a first copy";
}

// Whoever may write the folder could put anything under these names; the
// update goes through none of them.
TEST_F(UpdateFileTest, PlantedEntriesLeadNowhere) {
  TempDir outside;
  const std::string secret = outside / "secret";
  ASSERT_EQ(symlink(secret.c_str(), install.temp.c_str()), 0);
  ASSERT_EQ(symlink((outside / "sig").c_str(), (install.dir / "downtemp.sig").c_str()), 0);
  ASSERT_EQ(symlink((outside / "kept").c_str(), (install.local + ".minisig").c_str()), 0);
  PublishSigned("new version", kServerSeconds);
  install.PutOld("old", kServerSeconds - 60);
  EXPECT_EQ(Update(), kUpdateCurrent);
  EXPECT_EQ(ReadFile(install.local), "new version");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "nothing made outside the folder";
  EXPECT_FALSE(std::filesystem::is_symlink(install.local + ".minisig"));
}

// The hash is of the bytes the copy holds, not of what was downloaded before
// someone wrote to the file (on Windows nobody can: it is shared with nobody).
TEST_F(UpdateFileTest, AByteChangedOnDiskAfterTheDownloadIsRefused) {
  WithEachKindOfSignature("new version", [&](UpdateServer& server, Install& fresh) {
    const std::string temp = fresh.temp;
    watcher.onDialog.closing = [temp](DialogView&) {
      // Past the change time's granularity, so the write shows in it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int fd = open(temp.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_EQ(pwrite(fd, "N", 1, 0), 1);
      close(fd);
    };
    const size_t boxesBefore = watcher.boxes().size();
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust), kUpdateKeptOld);
    watcher.onDialog.closing = nullptr;
    EXPECT_EQ(ReadFile(fresh.local), "old");
    ASSERT_EQ(watcher.boxes().size(), boxesBefore + 1);
    EXPECT_EQ(watcher.boxes().back().text, kBadSignature);
  });
}

}  // namespace
}  // namespace pimzu::test
