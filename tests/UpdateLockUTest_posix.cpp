#include "update/UpdateLockU.h"

#include <fcntl.h>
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
  for (const Case c : {Case{0755, 0600}, Case{0775, 0660}, Case{0777, 0666}}) {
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
