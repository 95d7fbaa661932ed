#include "launcher/pimzu_l.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/RunLog.h"
#include "fixtures/BoxWatcher.h"
#include "fixtures/MinisignSigner.h"
#include "fixtures/Release.h"
#include "fixtures/TestSupport.h"
#include "update/FileMTimeU.h"

namespace pimzu {
namespace {

using test::BoxIcon;
using test::BoxWatcher;
using test::DialogView;
using test::GzipOf;
using test::HttpResponse;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

constexpr time_t kServerSeconds = 1700000000;
constexpr char kMarker[] = "pimzu-probe-ok";

// One run of the updater in a scratch install folder, against a probe page
// and an update server of the test's own; the program it may start is the
// recording stand-in.
class RunUpdateTest : public ::testing::Test {
 protected:
  ScriptedServer server;
  TempDir dir;
  test::MinisignKey key = test::MakeKey();
  BoxWatcher watcher;
  std::string target = dir / "pimzu.exe";
  std::string program = test::ReadFile(PIMZU_RECORD_TARGET);
  // The recording program too, told from the published one by its tail.
  std::string oldCopy = program + "\nthe old copy\n";

  RunSettings Settings() const { return SettingsFor(server); }
  RunSettings SettingsFor(const ScriptedServer& server) const {
    RunSettings s;
    s.updateUrl = server.Url("/swi/pimzu/pimzu.exe");
    s.probeUrl = server.Url("/probe");
    s.probeMarker = kMarker;
    s.trust.publicKey = key.publicKeyBase64;
    s.appPath = dir / "";
    s.probeIdleSecs = 1;
    return s;
  }
  void ServeProbe(const std::string& page, bool gzip = false) { ServeProbe(server, page, gzip); }
  static void ServeProbe(ScriptedServer& server, const std::string& page, bool gzip = false) {
    server.Route(
        "GET", "/probe",
        Script().Send(gzip ? HttpResponse(200, {{"Content-Encoding", "gzip"}}, GzipOf(page))
                           : HttpResponse(200, {}, page)));
  }
  void PublishProgram(time_t modified) { PublishProgram(server, modified); }
  void PublishProgram(ScriptedServer& server, time_t modified) const {
    test::Publish(server, "/swi/pimzu/pimzu.exe", program, modified, test::SignData(key, program));
  }
  // Put in place under another name first: a copy started before may still be running.
  void InstallOldCopy(time_t modified) {
    const std::string staged = target + ".staged";
    test::WriteFile(staged, oldCopy);
    SetFileMTime(staged, *FromTimespec({modified, 0}));
    using std::filesystem::perms;
    std::filesystem::permissions(test::PathOf(staged), perms::owner_all | perms::group_read |
                                                           perms::group_exec | perms::others_read |
                                                           perms::others_exec);
    std::filesystem::rename(test::PathOf(staged), test::PathOf(target));
  }
  // The arguments the started program got, or nothing when none started.
  std::optional<std::vector<std::string>> Started(std::chrono::milliseconds limit) const {
    if (!test::WaitForFile(target + ".record", limit)) return std::nullopt;
    const auto lines = test::StartRecordOf(target);
    return std::vector<std::string>(lines.begin() + 2, lines.end());
  }
  bool NothingStarted() const { return !Started(test::kProgramStartLimit); }
};

TEST_F(RunUpdateTest, AProbePageWithoutTheMarkerMeansNoNetwork) {
  ServeProbe("<html>captive portal: please log in</html>");
  PublishProgram(kServerSeconds);
  InstallOldCopy(kServerSeconds);
  RunUpdate(Settings(), "doc.txt");
  EXPECT_EQ(watcher.texts(), std::vector<std::string>{"网络未连通!"});
  EXPECT_EQ(watcher.boxes()[0].icon, BoxIcon::Information);
  EXPECT_EQ(test::GetsOf(server, "/swi/pimzu/pimzu.exe"), 0u);
  EXPECT_EQ(test::GetsOf(server, "/swi/pimzu/pimzu.exe.minisig"), 0u);
  EXPECT_TRUE(NothingStarted());
}

// Each answer is held until both questions have arrived: a run that asked
// one after the other would find no network.
TEST_F(RunUpdateTest, TheProbeAndTheQuestionForTheTimeAreInFlightTogether) {
  server.Route("GET", "/probe", Script().AwaitRequests(2).Send(HttpResponse(200, {}, kMarker)));
  server.Route("HEAD", "/swi/pimzu/pimzu.exe",
               Script().AwaitRequests(2).Send(
                   HttpResponse(200, {{"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"}})));
  InstallOldCopy(kServerSeconds);
  RunUpdate(Settings(), "x");
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(Started(std::chrono::seconds(10)), std::vector<std::string>{"x"});
}

// The question for the time is given up with the probe: the run ends at the
// probe's answer, not at the limits of a HEAD that is never answered.
TEST_F(RunUpdateTest, AFailedProbeEndsTheRunWithTheQuestionForTheTimeAborted) {
  ServeProbe("<html>captive portal</html>");
  server.Route("HEAD", "/swi/pimzu/pimzu.exe", Script().Hold());
  InstallOldCopy(kServerSeconds);
  TempDir logDir;
  OpenRunLog(logDir / "run.log");
  RunUpdate(Settings(), "x");
  OpenRunLog("");
  EXPECT_EQ(watcher.texts(), std::vector<std::string>{"网络未连通!"});
  EXPECT_TRUE(NothingStarted());
  const std::string log = test::ReadFile(logDir / "run.log");
  EXPECT_NE(log.find("HEAD " + server.Url("/swi/pimzu/pimzu.exe") +
                     ": failed, Connection aborted on request"),
            std::string::npos)
      << log;
}

TEST_F(RunUpdateTest, ACurrentCopyStartsWithTheFirstArgument) {
  ServeProbe(std::string("<html>") + kMarker + "</html>", true);
  PublishProgram(kServerSeconds);
  InstallOldCopy(kServerSeconds);
  RunUpdate(Settings(), "C:/My Files/x.doc");
  EXPECT_EQ(Started(std::chrono::seconds(10)), std::vector<std::string>{"C:/My Files/x.doc"});
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(test::GetsOf(server, "/swi/pimzu/pimzu.exe"), 0u);
}

TEST_F(RunUpdateTest, ANewCopyIsInstalledThenStarted) {
  ServeProbe(kMarker);
  PublishProgram(kServerSeconds);
  RunUpdate(Settings(), "");
  EXPECT_EQ(Started(std::chrono::seconds(10)), std::vector<std::string>{});
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(watcher.dialogsSeen(), 1);
}

TEST_F(RunUpdateTest, AnUnreachableUpdateServerKeepsTheOldCopyIfThereIsOne) {
  ServeProbe(kMarker);
  std::string gone;
  {
    ScriptedServer closed;
    gone = closed.Url("/swi/pimzu/pimzu.exe");
  }
  RunSettings settings = Settings();
  settings.updateUrl = gone;
  {
    SCOPED_TRACE("no local copy");
    RunUpdate(settings, "a");
    EXPECT_EQ(watcher.texts(), std::vector<std::string>{"更新失败，网络可能有问题"});
    EXPECT_TRUE(NothingStarted());
  }
  {
    SCOPED_TRACE("an old copy");
    InstallOldCopy(kServerSeconds);
    RunUpdate(settings, "a");
    EXPECT_EQ(watcher.texts().back(), "更新失败，使用旧版程序");
    EXPECT_EQ(Started(std::chrono::seconds(10)), std::vector<std::string>{"a"});
  }
}

TEST_F(RunUpdateTest, ACancelledDownloadStartsTheOldCopy) {
  ServeProbe(kMarker);
  PublishProgram(kServerSeconds);
  server.Route("GET", "/swi/pimzu/pimzu.exe",
               Script().Send(HttpResponse(200, {{"Content-Length", "100000"}}) + "part").Hold());
  InstallOldCopy(kServerSeconds - 3600);
  watcher.onDialog.tick = [](DialogView& d) {
    if (d.Status().rfind("已下载", 0) == 0) d.PressCancel();
  };
  RunUpdate(Settings(), "b");
  EXPECT_EQ(watcher.texts(), std::vector<std::string>{"更新失败，使用旧版程序"});
  EXPECT_EQ(watcher.dialogsSeen(), 1) << "cancelled by the user, not for want of a window";
  EXPECT_EQ(Started(std::chrono::seconds(10)), std::vector<std::string>{"b"});
  EXPECT_EQ(test::ReadFile(target), oldCopy);
}

// However a server trickles, each step ends at its limit (set short here), and
// the run goes on as it does when that step fails.
TEST_F(RunUpdateTest, EveryStepEndsAtItsLimit) {
  const std::string signature = test::SignData(key, program);
  const std::string lastModified = "Last-Modified: " + test::HttpDateOf(kServerSeconds) + "\r\n";
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> serve;
    std::vector<std::string> texts;
    bool oldCopyStarts;
  };
  const Case cases[] = {
      {"a probe page that trickles",
       [&](ScriptedServer& s) {
         s.Route(
             "GET", "/probe",
             Script().Send(HttpResponse(200)).SendSplit(std::string(100, '.') + kMarker, 1, 100));
       },
       {"网络未连通!"},
       false},
      {"a HEAD that trickles",
       [&](ScriptedServer& s) {
         s.Route("HEAD", "/swi/pimzu/pimzu.exe",
                 Script().SendSplit("HTTP/1.0 200 OK\r\n" + lastModified + "\r\n", 1, 50));
       },
       {"更新失败，使用旧版程序"},
       true},
      {"a signature that trickles",
       [&](ScriptedServer& s) {
         s.Route("GET", "/swi/pimzu/pimzu.exe.minisig",
                 Script().Send(HttpResponse(200)).SendSplit(signature, 1, 50));
       },
       {"更新失败，使用旧版程序"},
       true},
      {"a download that stops",
       [&](ScriptedServer& s) {
         s.Route("GET", "/swi/pimzu/pimzu.exe",
                 Script().Send(HttpResponse(200, {{"Content-Length", "100000"}}) + "part").Hold());
       },
       {"下载失败！", "更新失败，使用旧版程序"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ServeProbe(server, kMarker);
    PublishProgram(server, kServerSeconds);
    c.serve(server);
    InstallOldCopy(kServerSeconds - 3600);
    std::filesystem::remove(test::PathOf(target + ".record"));
    const size_t boxesBefore = watcher.boxes().size();
    RunSettings settings = SettingsFor(server);
    settings.probeDeadlineMs = 800;
    settings.update.headIdleMs = 300;
    settings.update.headDeadlineMs = 800;
    settings.update.signatureIdleSecs = 1;
    settings.update.signatureDeadlineMs = 800;
    settings.update.downloadIdleMs = 300;
    RunUpdate(settings, "p");
    const auto all = watcher.texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(boxesBefore), all.end()),
              c.texts);
    if (c.oldCopyStarts) {
      EXPECT_EQ(Started(std::chrono::seconds(10)), std::vector<std::string>{"p"});
    } else {
      EXPECT_TRUE(NothingStarted());
    }
    EXPECT_EQ(test::ReadFile(target), oldCopy);
  }
}

}  // namespace
}  // namespace pimzu
