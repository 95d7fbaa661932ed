// The built launcher run as a user runs it: copied into an install folder,
// started with arguments, against the update server its settings name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "fixtures/MinisignSigner.h"
#include "fixtures/Release.h"
#include "fixtures/TestSupport.h"

extern char** environ;

namespace pimzu {
namespace {

using test::HttpResponse;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

constexpr char kExePath[] = "/swi/pimzu/pimzu.exe";
constexpr time_t kServerSeconds = 1700000000;

// The launcher started in its own install folder, from another directory.
class Launcher {
 public:
  Launcher(const std::string& exe, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM=")) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Launcher() {
    if (pid_ > 0 && !exit_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or nothing if it is still running when the limit passes.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!exit_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

class LauncherProcessTest : public ::testing::Test {
 protected:
  ScriptedServer server{PIMZU_E2E_PORT};
  TempDir dir;
  std::string launcher = dir / "pimzu_l";
  std::string target = dir / "pimzu.exe";
  std::string program = test::ReadFile(PIMZU_RECORD_TARGET);
  test::MinisignKey key = test::ReadSecretKeyFile(PIMZU_E2E_SECRET_KEY);

  void SetUp() override {
    std::filesystem::copy_file(PIMZU_E2E_LAUNCHER, launcher);
    server.Route("GET", "/probe.txt", Script().Send(HttpResponse(200, {}, "pimzu-probe-ok\n")));
    test::Publish(server, kExePath, program, kServerSeconds, test::SignData(key, program));
  }
  std::vector<std::string> Record() const {
    std::istringstream in(test::ReadFile(target + ".record"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(LauncherProcessTest, InstallsThenStartsTheProgramAndLaterStartsItAtOnce) {
  {
    Launcher run(launcher, {"first arg", "second"});
    ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    const auto record = Record();
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[0], std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(record[2], "first arg");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kServerSeconds);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(test::GetsOf(server, kExePath), 1u);
  }
  std::filesystem::remove(target + ".record");
  {
    Launcher run(launcher, {});
    ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    EXPECT_EQ(Record().size(), 2u) << "no argument";
    EXPECT_EQ(test::GetsOf(server, kExePath), 1u) << "a current copy is not downloaded again";
  }
}

TEST_F(LauncherProcessTest, TerminationDuringADownloadStartsNothingAndKeepsTheOldCopy) {
  test::WriteFile(target, "old copy");
  chmod(target.c_str(), 0755);
  server.Route("GET", kExePath,
               Script().Send(HttpResponse(200, {{"Content-Length", "1000000"}}) + "partial").Hold());
  Launcher run(launcher, {"x"});
  // Probe, HEAD, signature, then the download itself.
  ASSERT_TRUE(server.WaitForRequests(4, std::chrono::seconds(30)));
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.Wait(std::chrono::seconds(5)), 0);
  EXPECT_EQ(test::ReadFile(target), "old copy");
  EXPECT_FALSE(test::WaitForFile(target + ".record", std::chrono::milliseconds(300)));
}

TEST_F(LauncherProcessTest, TerminationWhileAMessageWaitsForTheUserEndsTheRun) {
  test::WriteFile(target, "old copy");
  chmod(target.c_str(), 0755);
  // No Last-Modified: "更新失败，使用旧版程序" waits for a user who never comes.
  server.Route("HEAD", kExePath, Script().Send(HttpResponse(200)));
  Launcher run(launcher, {"x"});
  ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(30)));
  EXPECT_FALSE(run.Wait(std::chrono::milliseconds(500))) << "the message waits for the user";
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.Wait(std::chrono::seconds(5)), 0);
  EXPECT_FALSE(test::WaitForFile(target + ".record", std::chrono::milliseconds(300)))
      << "the old copy is not started after the end was asked for";
}

}  // namespace
}  // namespace pimzu
