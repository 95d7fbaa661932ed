#include "launcher/RunExeU.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::ReadFile;
using test::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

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
    const auto lines = Lines(ReadFile(target + ".record"));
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
