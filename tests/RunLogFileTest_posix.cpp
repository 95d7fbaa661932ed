#include "base/RunLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/UniqueFd.h"
#include "fixtures/RunLogLines.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::LinesOf;
using test::TextsOf;

using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// An environment variable set or unset for the test, then put back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (was_) {
      setenv(name_, was_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// Each test's log is closed before its folder goes.
class RunLog : public testing::Test {
 protected:
  void TearDown() override { OpenRunLog(""); }
  TempDir dir;
};

TEST_F(RunLog, EachRunAppendsToTheLogInItsOwnPrivateFolders) {
  const ScopedVariable state("XDG_STATE_HOME", nullptr);
  const ScopedVariable home("HOME", dir.path().c_str());
  const std::string path = DefaultRunLogPath();
  ASSERT_EQ(path, dir / ".local/state/pimzu_l/pimzu_l.log");

  OpenRunLog(path);
  LogLine("HEAD http://host/swi/pimzu/pimzu.exe: 200, 0 bytes, 35 ms");
  LogLine("übergeben: 更新");
  OpenRunLog(path);
  LogLine("the second run");

  EXPECT_EQ(TextsOf(path),
            (std::vector<std::string>{"HEAD http://host/swi/pimzu/pimzu.exe: 200, 0 bytes, 35 ms",
                                      "übergeben: 更新", "the second run"}));
  EXPECT_EQ(ReadFile(path).back(), '\n');
  for (const char* folder : {".local", ".local/state", ".local/state/pimzu_l"}) {
    EXPECT_EQ(ModeOf(dir / folder), 0700u) << folder;
  }
  EXPECT_EQ(ModeOf(path), 0600u);

  // Another log replaces the first: nothing more goes to that.
  const std::string other = dir / "other.log";
  OpenRunLog(other);
  LogLine("elsewhere");
  EXPECT_EQ(TextsOf(other), std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(TextsOf(path).size(), 3u);
}

TEST_F(RunLog, RotatesWhenARunFindsItFull) {
  const std::string path = dir / "pimzu_l.log";
  const std::string older = path + ".1";
  WriteFile(older, "the oldest lines\n");
  WriteFile(path, std::string(99, 'x'));

  // Below the limit: appended to, however far this run takes it past.
  OpenRunLog(path, 100);
  for (int i = 0; i < 5; ++i) LogLine("within the run");
  EXPECT_EQ(ReadFile(older), "the oldest lines\n");
  const std::string full = ReadFile(path);
  EXPECT_EQ(full.substr(0, 99), std::string(99, 'x'));
  EXPECT_EQ(TextsOf(path).size(), 5u);

  // At the limit: the next run starts a new log, the full one replaces the older.
  OpenRunLog(path, 100);
  LogLine("the next run");
  EXPECT_EQ(ReadFile(older), full);
  EXPECT_EQ(TextsOf(path), std::vector<std::string>{"the next run"});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pimzu_l.log", "pimzu_l.log.1"}));
  EXPECT_EQ(ModeOf(path), 0600u);
}

// Nothing is made, and nothing goes to the log an earlier call opened.
TEST_F(RunLog, SkipsALogThatCannotBeHad) {
  WriteFile(dir / "a file", "");
  std::filesystem::create_directory(dir / "read-only");
  chmod((dir / "read-only").c_str(), 0500);
  std::vector<std::string> paths = {
      "",
      dir / "a file/pimzu_l/pimzu_l.log",
      "/proc/pimzu-run-log-test/pimzu_l/pimzu_l.log",
      "/proc/self/pimzu_l.log",
  };
  // Root may write anywhere.
  if (geteuid() != 0) paths.push_back(dir / "read-only/pimzu_l/pimzu_l.log");

  const std::string earlier = dir / "earlier.log";
  for (const std::string& path : paths) {
    OpenRunLog(earlier);
    OpenRunLog(path);
    LogLine("lost");
    EXPECT_FALSE(!path.empty() && FileExists(path)) << path;
  }
  EXPECT_EQ(ReadFile(earlier), "");
  EXPECT_FALSE(FileExists(dir / "a file/pimzu_l"));
}

// The log's folder is this user's own: a link planted in its place, or a
// folder another user made, takes no log (run as root with another user's
// HOME, that is where the log would otherwise go).
TEST_F(RunLog, WritesOnlyInAFolderOfThisUsersOwn) {
  const std::string elsewhere = dir / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir / "linked").c_str()), 0);
  OpenRunLog(dir / "linked/pimzu_l.log");
  LogLine("through a link");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  if (geteuid() != 0) return;
  const std::string theirs = dir / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  OpenRunLog(theirs + "/pimzu_l.log");
  LogLine("in another user's folder");
  EXPECT_FALSE(FileExists(theirs + "/pimzu_l.log"));
}

TEST_F(RunLog, NeverOpensWhatIsPlantedAtItsName) {
  const std::string path = dir / "pimzu_l.log";
  const std::string target = dir / "target";
  // What a plant gives back: the reading end of a FIFO that someone reads.
  const struct {
    const char* name;
    std::function<UniqueFd()> plant;
    bool hasTarget;
  } cases[] = {
      {"a link to a file",
       [&] {
         WriteFile(target, "not the log's\n");
         symlink(target.c_str(), path.c_str());
         return UniqueFd();
       },
       true},
      {"a dangling link",
       [&] {
         symlink(target.c_str(), path.c_str());
         return UniqueFd();
       },
       false},
      {"a folder",
       [&] {
         std::filesystem::create_directory(path);
         return UniqueFd();
       },
       false},
      {"a FIFO nobody reads",
       [&] {
         mkfifo(path.c_str(), 0600);
         return UniqueFd();
       },
       false},
      {"a FIFO someone reads",
       [&] {
         mkfifo(path.c_str(), 0600);
         return UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
       },
       false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path);
    std::filesystem::remove(target);
    const UniqueFd reader = c.plant();
    // In a child of its own, so that an open that waits for a reader fails
    // the test rather than holding it up.
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      OpenRunLog(path, 1);
      LogLine("planted");
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": held up";
    if (c.hasTarget) {
      EXPECT_EQ(ReadFile(target), "not the log's\n") << c.name;
    } else {
      EXPECT_FALSE(FileExists(target)) << c.name;
    }
    if (reader.ok()) {
      char got[64];
      EXPECT_LE(read(reader.get(), got, sizeof got), 0) << c.name << ": written to";
    }
    EXPECT_FALSE(FileExists(path + ".1")) << c.name << ": moved aside";
  }
}

TEST(DefaultRunLogPath, FollowsTheXdgStateFolder) {
  const struct {
    const char* state;
    const char* home;
    const char* path;
  } cases[] = {
      {"/var/state", "/home/u", "/var/state/pimzu_l/pimzu_l.log"},
      {"/var/state/", "/home/u", "/var/state/pimzu_l/pimzu_l.log"},
      {nullptr, "/home/u", "/home/u/.local/state/pimzu_l/pimzu_l.log"},
      {"", "/home/u", "/home/u/.local/state/pimzu_l/pimzu_l.log"},
      {"relative/state", "/home/u", "/home/u/.local/state/pimzu_l/pimzu_l.log"},
      {"/var/state", nullptr, "/var/state/pimzu_l/pimzu_l.log"},
      {nullptr, nullptr, ""},
      {"relative/state", "relative/home", ""},
  };
  for (const auto& c : cases) {
    const ScopedVariable state("XDG_STATE_HOME", c.state);
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(DefaultRunLogPath(), c.path) << "XDG_STATE_HOME=" << (c.state ? c.state : "(unset)")
                                           << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace pimzu
