#include "update/UpdateLockU.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using State = TUpdateLock::State;
using test::TempDir;

constexpr uid_t kNobody = 65534;
// A group of the folder that the user running the tests is not in.
constexpr gid_t kFolderGroup = 4242;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Runs body in a child process and gives its exit status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A second updater holding the lock, in a process of its own, for holdMs.
struct OtherRun {
  pid_t pid;
  OtherRun(const std::string& path, int holdMs) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid = fork();
    if (pid == 0) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      flock(fd, LOCK_EX);
      [[maybe_unused]] ssize_t n = write(ready[1], "x", 1);
      usleep(static_cast<useconds_t>(holdMs) * 1000);
      _exit(0);
    }
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
  }
  ~OtherRun() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(TUpdateLock, ALockFileThatIsNotAPlainFileFailsClosed) {
  TempDir dir;
  const std::string path = dir / "downtemp.lock";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a directory", [&] { std::filesystem::create_directory(path); }},
      {"a dangling link", [&] { symlink((dir / "elsewhere").c_str(), path.c_str()); }},
      {"a link to a file",
       [&] {
         test::WriteFile(dir / "elsewhere", "");
         symlink((dir / "elsewhere").c_str(), path.c_str());
       }},
      {"a FIFO", [&] { mkfifo(path.c_str(), 0666); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::filesystem::remove(dir / "elsewhere");
    c.plant();
    const bool targetWasThere = test::FileExists(dir / "elsewhere");
    EXPECT_EQ(TUpdateLock(path, 0).state(), State::Failed);
    EXPECT_EQ(test::FileExists(dir / "elsewhere"), targetWasThere) << "nothing made through a link";
  }
}

TEST(TUpdateLock, OnlyThoseWhoMayWriteTheFolderCanOpenTheLockFile) {
  struct Case {
    mode_t folder, lock;
  };
  // In a sticky folder only a file's owner may replace it.
  for (const Case c : {Case{0755, 0600}, Case{0775, 0660}, Case{0777, 0666}, Case{01777, 0600}}) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    chmod(dir.path().c_str(), c.folder);
    const std::string path = dir / "downtemp.lock";
    { EXPECT_EQ(TUpdateLock(path, 0).state(), State::Held); }
    EXPECT_EQ(ModeOf(path), c.lock);
  }
  // A user who may only read the folder can neither open the lock file nor,
  // holding it, keep the updates out; one that an older updater left
  // readable is closed to readers too.
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string path = dir / "downtemp.lock";
  test::WriteFile(path, "");
  chmod(path.c_str(), 0644);
  { EXPECT_EQ(TUpdateLock(path, 0).state(), State::Held); }
  EXPECT_EQ(ModeOf(path), 0600u);
  const int opened = InChild([&] {
    if (setuid(kNobody) != 0) return 2;
    return open(path.c_str(), O_RDONLY) < 0 ? 0 : 1;
  });
  EXPECT_EQ(opened, 0) << "a reader opened the lock file";
}

// Whether a user nobody, of the given group alone, can open the lock file for
// writing, as an updater must to take part.
bool OpensAs(gid_t group, const std::string& path) {
  return InChild([&] {
           if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(kNobody) != 0) return 2;
           return open(path.c_str(), O_RDWR) < 0 ? 1 : 0;
         }) == 0;
}

TEST(TUpdateLock, TheFoldersGroupMayTakePartAndOtherUsersMayNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be other users";
  struct Case {
    const char* name;
    mode_t folder;
    bool groupOpens, otherOpens;
  };
  const Case cases[] = {
      {"group-writable", 0775, true, false},
      // Anyone may make files there, but replace only their own.
      {"sticky and writable by all", 01777, false, false},
  };
  for (const auto& c : cases) {
    for (const bool olderLock : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (olderLock ? ", a lock an older run made" : ""));
      TempDir dir;
      ASSERT_EQ(chown(dir.path().c_str(), 0, kFolderGroup), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), c.folder), 0);
      const std::string path = dir / "downtemp.lock";
      if (olderLock) {
        test::WriteFile(path, "");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
      }
      { EXPECT_EQ(TUpdateLock(path, 0).state(), State::Held); }
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, kFolderGroup);
      EXPECT_EQ(OpensAs(kFolderGroup, path), c.groupOpens) << "a user of the folder's group";
      EXPECT_EQ(OpensAs(kNobody, path), c.otherOpens) << "another user";
    }
  }
}

TEST(TUpdateLock, AnotherRunIsWaitedForWithinTheLimit) {
  TempDir dir;
  const std::string path = dir / "downtemp.lock";
  {
    OtherRun other(path, 10000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TUpdateLock(path, 300).state(), State::StillBusy);
    // Qt's coarse timers may fire a few per cent early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  }
  OtherRun other(path, 300);
  EXPECT_EQ(TUpdateLock(path, 10000).state(), State::HeldAfterWait);
}

}  // namespace
}  // namespace pimzu
