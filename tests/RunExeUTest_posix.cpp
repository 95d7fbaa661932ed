#include "launcher/RunExeU.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::ReadFile;
using test::TempDir;

std::string InstallRecorder(const TempDir& dir) {
  const std::string target = dir / "pimzu.exe";
  std::filesystem::copy_file(PIMZU_RECORD_TARGET, target);
  return target;
}

TEST(RunExe, StartsTargetInItsOwnDirectoryWithOneArgument) {
  struct Case {
    std::string params;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"", {}}, {"a", {"a"}}, {"C:/My Files/x.doc", {"C:/My Files/x.doc"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    TempDir dir;
    const std::string target = InstallRecorder(dir);
    RunExe(target, c.params);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    const auto lines = test::StartRecordOf(target);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::filesystem::canonical(dir.path()).string());
    EXPECT_NE(lines[1], std::to_string(getsid(0))) << "the target must run in its own session";
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.args);
  }
}

TEST(RunExe, ReturnsWithoutWaitingForTheTarget) {
  TempDir dir;
  const std::string target = dir / "pimzu.exe";
  const std::string gate = dir / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The target blocks until the test opens the gate, so RunExe can only
  // return first if it does not wait.
  test::WriteFile(target,
                  "#!/bin/sh\ntouch \"$0.started\"\ncat gate > /dev/null\ntouch \"$0.done\"\n");
  chmod(target.c_str(), 0755);
  RunExe(target, "");
  ASSERT_TRUE(test::WaitForFile(target + ".started"));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child of ours is left to reap";
  EXPECT_FALSE(test::FileExists(target + ".done"));
  test::WriteFile(gate, "go");
  EXPECT_TRUE(test::WaitForFile(target + ".done"));
}

// The program starts clean: nothing the updater blocked, ignored or left open
// reaches it.
TEST(RunExe, TheProgramInheritsNoSignalStateAndNoDescriptor) {
  TempDir dir;
  const std::string target = InstallRecorder(dir);
  const int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  sigset_t usr1;
  sigset_t oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &oldMask);
  RunExe(target, "");
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  close(leaked);
  ASSERT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(ReadFile(target + ".inherited"),
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nfds: 0 1 2\n");
}

TEST(RunExe, MissingOrNonExecutableTargetIsSilent) {
  TempDir dir;
  RunExe(dir / "pimzu.exe", "x");
  test::WriteFile(dir / "plain.txt", "not a program");
  RunExe(dir / "plain.txt", "x");
  SUCCEED();
}

struct ParamCase {
  std::vector<const char*> argv;
  std::string first;
};

TEST(FirstParam, FirstNonEmptyArgumentAfterTheProgramName) {
  const ParamCase cases[] = {
      {{"pimzu_l"}, ""},
      {{"pimzu_l", "a", "b", "c"}, "a"},
      {{"pimzu_l", "C:/My Files/x.doc"}, "C:/My Files/x.doc"},
      {{"pimzu_l", "", "x"}, "x"},
      {{"pimzu_l", "", ""}, ""},
      {{"pimzu_l", "\"quoted\""}, "\"quoted\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstParam(static_cast<int>(c.argv.size()), c.argv.data()), c.first);
  }
}

}  // namespace
}  // namespace pimzu
