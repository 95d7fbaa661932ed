// What an update does with the file modes and links of a POSIX folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/Clock.h"
#include "fixtures/UpdateFileFixture.h"
#include "update/KeptDownloadU.h"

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

// A small file system of its own, mounted for the test.
struct SmallFileSystem {
  TempDir dir;
  bool mounted;
  explicit SmallFileSystem(const char* size)
      : mounted(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, size) == 0) {}
  ~SmallFileSystem() {
    if (mounted) umount2(dir.path().c_str(), MNT_DETACH);
  }
  int64_t Free() const {
    struct statvfs fs {};
    statvfs(dir.path().c_str(), &fs);
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  }
};

// A body without a length into a small disk stops short of filling it, and
// the partial file goes.
TEST_F(UpdateFileTest, AnEndlessBodyLeavesTheDiskItsReserve) {
  constexpr int64_t kMiB = 1 << 20;
  SmallFileSystem small("size=16m");
  if (!small.mounted) GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  const std::string local = small.dir / "pimzu.exe";
  WriteFile(local, "old");
  SetFileMTime(local, AtSeconds(kServerSeconds - 60));
  PublishSigned("new", kServerSeconds);
  release.server.Route("GET", "/pimzu.exe", Script().Send(EndlessChunkedBody(64 * kMiB)).Hold());
  UpdateLimits limits;
  limits.downloadReserveBytes = 4 * kMiB;
  int64_t freeAtTheEnd = -1;
  watcher.onDialog.closing = [&](DialogView&) { freeAtTheEnd = small.Free(); };
  EXPECT_EQ(UpdateFile(release.url, local, "", trust, limits), kUpdateKeptOld);
  EXPECT_EQ(ReadFile(local), "old");
  EXPECT_FALSE(FileExists(small.dir / "downtemp.tmp"));
  EXPECT_EQ(watcher.texts(), std::vector<std::string>{"下载失败！"});
  // Looked at once a MiB: less than one more MiB and a read's block below it.
  EXPECT_GE(freeAtTheEnd, 4 * kMiB - 2 * kMiB);
}

// Whatever does not read as kept bytes of this release with their record is
// removed, nothing is read through it, and the download starts from zero.
TEST_F(UpdateFileTest, APlantedKeptFileOrRecordIsRemovedAndNotReadThrough) {
  const std::string body = ReleaseBytes(100000, 1);
  const size_t cut = 60000;
  const std::string signature = SignData(key, body);
  struct Case {
    const char* name;
    std::function<void(Install&, const std::string& url)> plant;
  };
  TempDir elsewhere;
  const std::string target = elsewhere / "someone-elses";
  WriteFile(target, body.substr(0, cut));
  const auto record = [&](const std::string& url, int64_t length) {
    return RecordText({url, HttpDateOf(kServerSeconds), length, UtcSecondsNow(), signature});
  };
  const Case cases[] = {
      {"the kept file a link",
       [&](Install& in, const std::string& url) {
         std::filesystem::create_symlink(PathOf(target), PathOf(in.dir / "downtemp.part"));
         WriteFile(in.dir / "downtemp.part.txt", record(url, static_cast<int64_t>(body.size())));
       }},
      {"the kept file a second name of someone else's file",
       [&](Install& in, const std::string& url) {
         std::filesystem::create_hard_link(PathOf(target), PathOf(in.dir / "downtemp.part"));
         WriteFile(in.dir / "downtemp.part.txt", record(url, static_cast<int64_t>(body.size())));
       }},
      {"the kept file a FIFO",
       [&](Install& in, const std::string& url) {
         ASSERT_EQ(mkfifo((in.dir / "downtemp.part").c_str(), 0600), 0);
         WriteFile(in.dir / "downtemp.part.txt", record(url, static_cast<int64_t>(body.size())));
       }},
      {"the record a link",
       [&](Install& in, const std::string& url) {
         WriteFile(in.dir / "downtemp.part", body.substr(0, cut));
         const std::string real = elsewhere / "record";
         WriteFile(real, record(url, static_cast<int64_t>(body.size())));
         std::filesystem::create_symlink(PathOf(real), PathOf(in.dir / "downtemp.part.txt"));
       }},
      {"the kept file others may write",
       [&](Install& in, const std::string& url) {
         WriteFile(in.dir / "downtemp.part", body.substr(0, cut));
         chmod((in.dir / "downtemp.part").c_str(), 0666);
         WriteFile(in.dir / "downtemp.part.txt", record(url, static_cast<int64_t>(body.size())));
       }},
      {"a length beyond the largest download",
       [&](Install& in, const std::string& url) {
         WriteFile(in.dir / "downtemp.part", body.substr(0, cut));
         WriteFile(in.dir / "downtemp.part.txt", record(url, int64_t{4} << 30));
       }},
      {"no record",
       [&](Install& in, const std::string&) {
         WriteFile(in.dir / "downtemp.part", body.substr(0, cut));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    server.Publish(body, kServerSeconds, signature);
    c.plant(fresh, server.url);
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust), kUpdateCurrent);
    EXPECT_TRUE(ReadFile(fresh.local) == body);
    const auto gets = ProgramGets(server);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].find("Range:"), std::string::npos) << gets[0];
    EXPECT_TRUE(ReadFile(target) == body.substr(0, cut)) << "the link's target is untouched";
    for (const char* name : {"downtemp.part", "downtemp.part.txt"}) {
      EXPECT_FALSE(std::filesystem::symlink_status(PathOf(fresh.dir / name)).type() !=
                   std::filesystem::file_type::not_found)
          << name;
    }
  }
}

}  // namespace
}  // namespace pimzu::test
