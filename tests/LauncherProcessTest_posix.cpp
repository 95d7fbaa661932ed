// The built launcher run as a user runs it: copied into an install folder,
// started with arguments, against the update server its settings name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "fixtures/LauncherProcess.h"
#include "fixtures/MinisignSigner.h"
#include "fixtures/Release.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TlsFront.h"

namespace pimzu {
namespace {

using test::HttpResponse;
using test::Launcher;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

constexpr char kExePath[] = "/swi/pimzu/pimzu.exe";
constexpr time_t kServerSeconds = 1700000000;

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
  // Put in place under another name first: the copy a run before started may still be running.
  void PutOldCopy() const {
    test::WriteFile(target + ".staged", program + "\nthe old copy\n");
    chmod((target + ".staged").c_str(), 0755);
    std::filesystem::rename(target + ".staged", target);
  }
  std::vector<std::string> Record() const { return test::StartRecordOf(target); }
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
    Launcher run(launcher);
    ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    EXPECT_EQ(Record().size(), 2u) << "no argument";
    EXPECT_EQ(test::GetsOf(server, kExePath), 1u) << "a current copy is not downloaded again";
  }
}

// The dynamic loader names every library a run loads: one that finds its
// copy current loads no Qt at all; one that updates loads the windows, and
// Qt finds its application made on the main thread.
TEST_F(LauncherProcessTest, ARunThatFindsItsCopyCurrentLoadsNoGuiLibrary) {
  PutOldCopy();
  for (const bool current : {true, false}) {
    SCOPED_TRACE(current ? "current" : "an update");
    const time_t modified = current ? kServerSeconds : kServerSeconds - 60;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    std::filesystem::remove(target + ".record");
    Launcher::Options options;
    options.env = {{"LD_DEBUG", "files"}};
    options.stderrPath = dir / "stderr";
    Launcher run(launcher, options);
    ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    const std::string err = test::ReadFile(dir / "stderr");
    EXPECT_EQ(err.find("libQt6") == std::string::npos, current);
    EXPECT_EQ(err.find("pimzu_l_gui") == std::string::npos, current);
    // The module loads on a thread of its own; the GUI is still the main thread's.
    EXPECT_EQ(err.find("main() thread"), std::string::npos) << err.substr(0, 2000);
  }
}

// Where the only way out is the office's proxy: every request of the run,
// probe, time, signature and download, goes through the one the variables
// name, and the update server itself is never reached.
TEST_F(LauncherProcessTest, ThroughTheUsersProxyTheWholeRunWorks) {
  ScriptedServer proxy;
  const std::string origin = "http://127.0.0.1:" + std::to_string(PIMZU_E2E_PORT);
  proxy.Route("GET", origin + "/probe.txt",
              Script().Send(HttpResponse(200, {}, "pimzu-probe-ok\n")));
  test::Publish(proxy, origin + kExePath, program, kServerSeconds, test::SignData(key, program));
  Launcher::Options options;
  options.args = {"via proxy"};
  options.env = {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())},
                 {"no_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt},
                 {"XDG_STATE_HOME", dir / "state"}};
  Launcher run(launcher, options);
  ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(Record().at(2), "via proxy");
  EXPECT_EQ(test::ReadFile(target), program);
  // Two by two in flight together, so in either order within each pair.
  std::multiset<std::string> asked;
  for (const std::string& request : proxy.Requests()) {
    asked.insert(request.substr(0, request.find("\r\n")));
  }
  EXPECT_EQ(asked, (std::multiset<std::string>{"GET " + origin + "/probe.txt HTTP/1.0",
                                               "HEAD " + origin + kExePath + " HTTP/1.0",
                                               "GET " + origin + kExePath + ".minisig HTTP/1.0",
                                               "GET " + origin + kExePath + " HTTP/1.0"}));
  EXPECT_TRUE(server.Requests().empty());
  // What support is sent afterwards.
  const std::string log = test::ReadFile(dir / "state/pimzu_l/pimzu_l.log");
  const std::string via = " via proxy 127.0.0.1:" + std::to_string(proxy.port()) + " (variable): ";
  for (const std::string& line :
       {std::string("pimzu_l 1.0.0.0 in "), "GET " + origin + "/probe.txt" + via + "200 OK",
        "HEAD " + origin + kExePath + via + "200 OK",
        "GET " + origin + kExePath + via + "200 OK, " + std::to_string(program.size()) + " bytes",
        std::string("the copy's none: there is no copy"), std::string("installed the new copy"),
        "the copy is current; started " + target + " with its argument"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Support's log is no part of the update: where it cannot be written, the
// run is the same.
TEST_F(LauncherProcessTest, ALogThatCannotBeWrittenChangesNothing) {
  Launcher::Options options;
  options.env = {{"XDG_STATE_HOME", "/proc/self/no-such-folder"}};
  Launcher run(launcher, options);
  ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(test::ReadFile(target), program);
}

TEST_F(LauncherProcessTest, TerminationDuringADownloadStartsNothingAndKeepsTheOldCopy) {
  PutOldCopy();
  server.Route(
      "GET", kExePath,
      Script().Send(HttpResponse(200, {{"Content-Length", "1000000"}}) + "partial").Hold());
  Launcher run(launcher, {"x"});
  // Probe, HEAD, signature, then the download itself.
  ASSERT_TRUE(server.WaitForRequests(4, std::chrono::seconds(30)));
  ASSERT_TRUE(run.Signal(SIGTERM));
  EXPECT_EQ(run.Wait(std::chrono::seconds(5)), 0);
  EXPECT_EQ(test::ReadFile(target), program + "\nthe old copy\n");
  EXPECT_FALSE(test::WaitForFile(target + ".record", test::kProgramStartLimit));
}

// A download cut by the server, or by the end asked for, keeps its bytes
// (the run ends either way: there is no one to dismiss "下载失败！"); the
// next run asks for the rest and installs the whole, and the run log says
// what was kept, asked for and sent.
TEST_F(LauncherProcessTest, AnInterruptedDownloadGoesOnInTheNextRun) {
  const size_t cut = program.size() * 6 / 10;
  const std::string head = HttpResponse(200, {{"Content-Length", std::to_string(program.size())}});
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "the end asked for" : "cut by the server");
    PutOldCopy();
    std::filesystem::remove(target + ".record");
    std::filesystem::remove_all(dir / "state");
    server.Route("GET", kExePath,
                 ended ? Script().Send(head + program.substr(0, cut)).Hold()
                       : Script().Send(head + program.substr(0, cut)).Close());
    Launcher::Options options;
    options.args = {"x"};
    options.env = {{"XDG_STATE_HOME", dir / "state"}};
    {
      // Ended once the bytes are in and the signature has come (bytes kept
      // without it would have nothing to be checked against): while the
      // transfer waits, or while "下载失败！" waits for a user who never comes.
      Launcher run(launcher, options);
      ASSERT_TRUE(server.WaitForRequests(4, std::chrono::seconds(30)));
      const std::string temp = dir / "downtemp.tmp";
      const std::string logPath = dir / "state/pimzu_l/pimzu_l.log";
      for (int i = 0; i < 1500; ++i) {
        std::error_code error;
        if (std::filesystem::file_size(test::PathOf(temp), error) == cut &&
            test::ReadFile(logPath).find(".minisig: 200 OK") != std::string::npos) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(run.Signal(SIGTERM));
      EXPECT_EQ(run.Wait(std::chrono::seconds(10)), 0);
    }
    EXPECT_EQ(test::ReadFile(dir / "downtemp.part"), program.substr(0, cut));
    EXPECT_EQ(test::ReadFile(target), program + "\nthe old copy\n");
    server.Route("GET", kExePath, Script().Send(test::RestOfAnswer(program, cut)));
    Launcher again(launcher, options);
    ASSERT_EQ(again.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    EXPECT_EQ(test::ReadFile(target), program);
    EXPECT_FALSE(test::FileExists(dir / "downtemp.part"));
    const std::string log = test::ReadFile(dir / "state/pimzu_l/pimzu_l.log");
    const std::string url = "http://127.0.0.1:" + std::to_string(PIMZU_E2E_PORT) + kExePath;
    for (const std::string& line :
         {"kept " + std::to_string(cut) + " of " + std::to_string(program.size()) +
              " bytes of the release for a later run",
          "kept from an earlier run: " + std::to_string(cut) + " of " +
              std::to_string(program.size()) + " bytes of this release",
          std::string("asking for the rest of the kept bytes"),
          "GET " + url + ": 206 Partial Content, " + std::to_string(program.size() - cut) +
              " bytes",
          std::string("installed the new copy")}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
  }
}

TEST_F(LauncherProcessTest, TerminationWhileAMessageWaitsForTheUserEndsTheRun) {
  PutOldCopy();
  // No Last-Modified: "更新失败，使用旧版程序" waits for a user who never comes.
  server.Route("HEAD", kExePath, Script().Send(HttpResponse(200)));
  Launcher run(launcher, {"x"});
  ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(30)));
  EXPECT_FALSE(run.Wait(std::chrono::milliseconds(500))) << "the message waits for the user";
  ASSERT_TRUE(run.Signal(SIGTERM));
  EXPECT_EQ(run.Wait(std::chrono::seconds(5)), 0);
  EXPECT_FALSE(test::WaitForFile(target + ".record", test::kProgramStartLimit))
      << "the old copy is not started after the end was asked for";
}

// Where no window can be shown, the run goes on as if each box had been
// dismissed and the download cancelled: no update (the download, on its way
// with the signature, is ended with its file), the old copy starts, and
// standard error says why.
TEST_F(LauncherProcessTest, WithoutADisplayTheOldCopyStartsUnchanged) {
  const std::string lines[] = {"no display", "a display nobody serves"};
  for (const std::string& how : lines) {
    SCOPED_TRACE(how);
    PutOldCopy();
    std::filesystem::remove(target + ".record");
    const size_t gets = test::GetsOf(server, kExePath);
    Launcher::Options options;
    options.args = {"x"};
    options.stderrPath = dir / "stderr";
    options.env = {
        {"QT_QPA_PLATFORM", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_SESSION_TYPE", std::nullopt},
        {"DISPLAY", how == "no display" ? std::nullopt : std::optional<std::string>(":97")}};
    Launcher run(launcher, options);
    ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    EXPECT_EQ(Record().at(2), "x");
    EXPECT_EQ(test::ReadFile(target), program + "\nthe old copy\n");
    EXPECT_LE(test::GetsOf(server, kExePath) - gets, 1u);
    EXPECT_FALSE(test::FileExists(dir / "downtemp.tmp"));
    const std::string err = test::ReadFile(dir / "stderr");
    EXPECT_NE(err.find("no window can be shown"), std::string::npos) << err;
    EXPECT_NE(err.find("更新失败，使用旧版程序"), std::string::npos) << err;
  }
}

// Over https: probe, modification time, signature and download each in TLS;
// the probe's server shows a certificate the system trusts, the update
// server must show one of the publisher's pinned authority. One the system
// would trust is not enough there: the update fails and the old copy starts.
TEST_F(LauncherProcessTest, OverHttpsTheWholeRunWorksAndTheUpdateServerMustShowThePinnedAuthority) {
  test::TrustTestAuthority();
  const std::string tlsLauncher = dir / "pimzu_l_tls";
  std::filesystem::copy_file(PIMZU_E2E_TLS_LAUNCHER, tlsLauncher);
  test::TlsFront probe(PIMZU_E2E_PORT, "port=" + std::to_string(PIMZU_E2E_TLS_PROBE_PORT));
  {
    test::TlsFront update(PIMZU_E2E_PORT,
                          "cert=other port=" + std::to_string(PIMZU_E2E_TLS_UPDATE_PORT));
    Launcher run(tlsLauncher, {"over https"});
    ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    EXPECT_EQ(Record().at(2), "over https");
    EXPECT_EQ(test::ReadFile(target), program);
    EXPECT_TRUE(test::IsOneUpdateRun(server.Requests(), kExePath,
                                     "localhost:" + std::to_string(PIMZU_E2E_TLS_UPDATE_PORT)));
    // One full handshake with the update server: the signature and the
    // download resume the HEAD's session.
    for (const bool resumed : {false, true, true}) {
      const std::string event = update.NextEvent();
      EXPECT_TRUE(event.starts_with("handshake TLSv1.")) << event;
      EXPECT_EQ(event.ends_with(" resumed"), resumed) << event;
    }
  }
  std::filesystem::remove(target + ".record");
  PutOldCopy();
  test::TlsFront update(PIMZU_E2E_PORT, "port=" + std::to_string(PIMZU_E2E_TLS_UPDATE_PORT));
  Launcher::Options options;
  options.args = {"refused"};
  options.stderrPath = dir / "stderr";
  options.env = {{"QT_QPA_PLATFORM", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"XDG_SESSION_TYPE", std::nullopt},
                 {"DISPLAY", std::nullopt}};
  Launcher run(tlsLauncher, options);
  ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(test::ReadFile(target), program + "\nthe old copy\n");
  const std::string err = test::ReadFile(dir / "stderr");
  EXPECT_NE(err.find("TLS with localhost failed"), std::string::npos) << err;
  EXPECT_NE(err.find("更新失败，使用旧版程序"), std::string::npos) << err;
  EXPECT_EQ(server.Requests().size(), 5u) << "only the second probe reached the server";
}

// Run from memory, the executable has no folder: there is nothing it may update or start.
TEST_F(LauncherProcessTest, AnUpdaterThatCannotFindItsFolderDoesNothing) {
  Launcher::Options options;
  options.args = {"x"};
  options.stderrPath = dir / "stderr";
  options.fromMemory = true;
  Launcher run(launcher, options);
  EXPECT_EQ(run.Wait(std::chrono::seconds(10)), 1);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_NE(test::ReadFile(dir / "stderr").find("cannot be found"), std::string::npos);
}

// The windows' module is looked for beside the launcher (this one looks
// nowhere else). Without a module that loads, the run goes on as if each box
// had been dismissed and the download cancelled, and says where it looked.
TEST_F(LauncherProcessTest, TheWindowsModuleIsFoundBesideTheLauncherOrTheOldCopyStarts) {
  const std::string alone = dir / "pimzu_l_alone";
  const std::string module = dir / "pimzu_l_gui.so";
  std::filesystem::copy_file(PIMZU_E2E_ALONE_LAUNCHER, alone);
  struct Case {
    const char* name;
    std::function<void()> place;
    bool updates;
    std::vector<std::string> said;  // on standard error
  };
  const Case cases[] = {
      {"no module", [] {}, false, {"cannot be loaded", module, "更新失败，使用旧版程序"}},
      {"a broken module",
       [&] { test::WriteFile(module, "not a library"); },
       false,
       {"cannot be loaded", module, "更新失败，使用旧版程序"}},
      {"the module beside it",
       [&] { std::filesystem::copy_file(PIMZU_GUI_MODULE, module); },
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(module);
    c.place();
    PutOldCopy();
    std::filesystem::remove(target + ".record");
    const size_t gets = test::GetsOf(server, kExePath);
    Launcher::Options options;
    options.args = {"x"};
    options.stderrPath = dir / "stderr";
    Launcher run(alone, options);
    ASSERT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(test::WaitForFile(target + ".record"));
    EXPECT_EQ(test::ReadFile(target), c.updates ? program : program + "\nthe old copy\n");
    // Without the module the download may have been on its way all the same.
    if (c.updates) {
      EXPECT_EQ(test::GetsOf(server, kExePath) - gets, 1u);
    } else {
      EXPECT_LE(test::GetsOf(server, kExePath) - gets, 1u);
    }
    EXPECT_FALSE(test::FileExists(dir / "downtemp.tmp"));
    const std::string err = test::ReadFile(dir / "stderr");
    for (const auto& words : c.said) EXPECT_NE(err.find(words), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace pimzu
