#include "launcher/pimzu_l.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <sstream>

#include "fixtures/BoxWatcher.h"
#include "fixtures/MinisignSigner.h"
#include "fixtures/Release.h"
#include "fixtures/TestSupport.h"
#include "update/FileMTimeU.h"

namespace pimzu {
namespace {

using test::BoxWatcher;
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

  RunSettings Settings() const {
    RunSettings s;
    s.updateUrl = server.Url("/swi/pimzu/pimzu.exe");
    s.probeUrl = server.Url("/probe");
    s.probeMarker = kMarker;
    s.publicKey = key.publicKeyBase64;
    s.appPath = dir.path() + "/";
    s.probeIdleSecs = 1;
    return s;
  }
  void ServeProbe(const std::string& page, bool gzip = false) {
    server.Route(
        "GET", "/probe",
        Script().Send(gzip ? HttpResponse(200, {{"Content-Encoding", "gzip"}}, GzipOf(page))
                           : HttpResponse(200, {}, page)));
  }
  void PublishProgram(time_t modified) {
    test::Publish(server, "/swi/pimzu/pimzu.exe", program, modified, test::SignData(key, program));
  }
  void InstallOldCopy(time_t modified) {
    test::WriteFile(target, program);
    chmod(target.c_str(), 0755);
    SetFileMTime(target, FromTimespec({modified, 0}));
  }
  // The arguments the started program got, or nothing when none started.
  std::optional<std::vector<std::string>> Started(std::chrono::milliseconds limit) const {
    if (!test::WaitForFile(target + ".record", limit)) return std::nullopt;
    std::istringstream in(test::ReadFile(target + ".record"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return std::vector<std::string>(lines.begin() + 2, lines.end());
  }
  bool NothingStarted() const { return !Started(std::chrono::milliseconds(300)); }
};

TEST_F(RunUpdateTest, AProbePageWithoutTheMarkerMeansNoNetwork) {
  ServeProbe("<html>captive portal: please log in</html>");
  PublishProgram(kServerSeconds);
  InstallOldCopy(kServerSeconds);
  RunUpdate(Settings(), "doc.txt");
  EXPECT_EQ(watcher.texts(), std::vector<std::string>{"网络未连通!"});
  EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Information);
  EXPECT_EQ(server.Requests().size(), 1u) << "no HEAD after a failed probe";
  EXPECT_TRUE(NothingStarted());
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
  QTimer poll;
  watcher.onDialog = [&poll](QDialog* d) {
    QObject::connect(&poll, &QTimer::timeout, d, [d] {
      if (d->findChild<QLabel*>("StateLbl")->text().startsWith("已下载")) {
        d->findChild<QPushButton*>("CancelBtn")->click();
      }
    });
    poll.start(5);
  };
  RunUpdate(Settings(), "b");
  EXPECT_EQ(watcher.texts(), std::vector<std::string>{"更新失败，使用旧版程序"});
  EXPECT_EQ(Started(std::chrono::seconds(10)), std::vector<std::string>{"b"});
  EXPECT_EQ(test::ReadFile(target), program);
}

}  // namespace
}  // namespace pimzu
