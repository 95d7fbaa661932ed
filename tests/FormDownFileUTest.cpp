#include "ui/FormDownFileU.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "fixtures/BoxWatcher.h"
#include "fixtures/ScriptedServer.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::BoxWatcher;
using test::HttpResponse;
using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

struct Progress {
  int maximum;
  int value;
  std::string status;
  bool operator==(const Progress&) const = default;
};

// What the dialog showed: each move of the bar with the status beside it,
// and how things stood when the dialog closed.
struct DialogRecord {
  std::string caption, prompt, cancelText;
  std::vector<Progress> moves;
  Progress last{};
};

enum class Act { None, CloseAtOnce, CancelWhenConnecting, CancelOnData, CloseOnData };

QProgressBar* Bar(QDialog* d) {
  return d->findChild<QProgressBar*>("PB");
}
QLabel* Status(QDialog* d) {
  return d->findChild<QLabel*>("StateLbl");
}
QPushButton* Cancel(QDialog* d) {
  return d->findChild<QPushButton*>("CancelBtn");
}

// Watches the next download dialog, records what it shows and plays the user.
struct User {
  BoxWatcher watcher;
  DialogRecord record;
  QTimer poll;

  explicit User(Act act) {
    watcher.onDialog = [this, act](QDialog* d) {
      record.caption = d->windowTitle().toStdString();
      record.prompt = d->findChild<QLabel*>("Label1")->text().toStdString();
      record.cancelText = Cancel(d)->text().toStdString();
      QObject::connect(Bar(d), &QProgressBar::valueChanged, d, [this, d, act](int value) {
        record.moves.push_back({Bar(d)->maximum(), value, Status(d)->text().toStdString()});
        if (act == Act::CancelOnData && record.moves.size() == 1) Cancel(d)->click();
        if (act == Act::CloseOnData && record.moves.size() == 1) d->close();
      });
      QObject::connect(d, &QDialog::finished, [this, d] {
        record.last = {Bar(d)->maximum(), Bar(d)->value(), Status(d)->text().toStdString()};
      });
      if (act == Act::CloseAtOnce) d->close();
      if (act == Act::CancelWhenConnecting) {
        QObject::connect(&poll, &QTimer::timeout, d, [d] {
          if (Cancel(d)->isEnabled()) Cancel(d)->click();
        });
        poll.start(5);
      }
    };
  }
};

TEST(DownFile, ShowsTheProgressOfEachBlockAndStoresTheWholeFile) {
  ScriptedServer server;
  server.Add(Script()
                 .Send(HttpResponse(200, {{"Content-Length", "1000"}}) + std::string(400, 'a'))
                 .Pause(100)
                 .Send(std::string(400, 'b'))
                 .Pause(100)
                 .Send(std::string(200, 'c')));
  TempDir dir;
  User user(Act::None);
  EXPECT_EQ(DownFile(server.Url("/swi/pimzu/pimzu.exe"), dir / "downtemp.tmp", "", ""), 1);
  EXPECT_EQ(user.record.caption, "发现更新文件");
  EXPECT_EQ(user.record.prompt, "发现可更新的文件，正在下载…………");
  EXPECT_EQ(user.record.cancelText, "取\u3000消");
  const std::vector<Progress> moves = {{1000, 400, "已下载 400 字节"},
                                       {1000, 800, "已下载 800 字节"},
                                       {1000, 1000, "已下载 1000 字节"}};
  EXPECT_EQ(user.record.moves, moves);
  EXPECT_EQ(ReadFile(dir / "downtemp.tmp"),
            std::string(400, 'a') + std::string(400, 'b') + std::string(200, 'c'));
  EXPECT_TRUE(user.watcher.boxes().empty());
}

TEST(DownFile, CaptionAndPromptReplaceTheDesignedTexts) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "0"}})));
  TempDir dir;
  User user(Act::None);
  EXPECT_EQ(DownFile(server.Url("/f"), dir / "f", "新版本", "请稍候"), 1);
  EXPECT_EQ(user.record.caption, "新版本");
  EXPECT_EQ(user.record.prompt, "请稍候");
}

TEST(DownFile, OnlyAWholeSuccessfulBodyCountsAsComplete) {
  struct Case {
    const char* name;
    std::vector<Script> scripts;
    int outcome;
    std::string file;
    Progress last;
  };
  const std::string failed = "下载失败！";
  Case cases[] = {
      {"more bytes than announced",
       {Script().Send(HttpResponse(200, {{"Content-Length", "3"}}) + "abcdef")},
       1,
       "abc",
       {3, 3, "已下载 3 字节"}},
      {"announced length 0",
       {Script().Send(HttpResponse(200, {{"Content-Length", "0"}}))},
       1,
       "",
       {100, 0, "正在连接..."}},
      {"no length, orderly close",
       {Script().Send(HttpResponse(200, {}, "whole"))},
       1,
       "whole",
       {0, 0, "已下载 5 字节"}},
      {"no length, reset",
       {Script().Send(HttpResponse(200, {}, "cut")).Pause(50).Reset()},
       0,
       "cut",
       {0, 0, "已下载 3 字节"}},
      {"body cut short",
       {Script().Send(HttpResponse(200, {{"Content-Length", "9"}}, "short"))},
       0,
       "short",
       {9, 5, "已下载 5 字节"}},
      {"404 with a page",
       {Script().Send(HttpResponse(404, {}, "no page"))},
       0,
       "no page",
       {0, 0, "已下载 7 字节"}},
      {"401",
       {Script().Send(HttpResponse(401, {{"Content-Length", "2"}}, "no"))},
       0,
       "no",
       {2, 2, "已下载 2 字节"}},
      {"nothing before the close", {Script().Close()}, 0, "", {100, 0, "正在连接..."}},
      {"redirect to an absolute path",
       {Script().Send(
            HttpResponse(302, {{"Location", "/second"}, {"Content-Length", "5"}}, "first")),
        Script().Send(HttpResponse(200, {{"Content-Length", "6"}}, "second"))},
       1,
       "second",
       {6, 6, "已下载 6 字节"}},
      {"redirect to https",
       {Script().Send(HttpResponse(302, {{"Location", "https://x/f"}}))},
       0,
       "",
       {100, 0, "正在连接..."}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    for (auto& s : c.scripts) server.Add(s);
    TempDir dir;
    User user(Act::None);
    EXPECT_EQ(DownFile(server.Url("/f"), dir / "downtemp.tmp", "", ""), c.outcome);
    EXPECT_EQ(ReadFile(dir / "downtemp.tmp"), c.file);
    EXPECT_EQ(user.record.last, c.last);
    if (c.outcome == 1) {
      EXPECT_TRUE(user.watcher.boxes().empty());
    } else {
      ASSERT_EQ(user.watcher.boxes().size(), 1u);
      EXPECT_EQ(user.watcher.boxes()[0].text, failed);
      EXPECT_EQ(user.watcher.boxes()[0].title, "更新程序");
      EXPECT_EQ(user.watcher.boxes()[0].icon, QMessageBox::NoIcon);
    }
  }
}

TEST(DownFile, AHostThatDoesNotResolveFailsWithAnEmptyFile) {
  TempDir dir;
  User user(Act::None);
  EXPECT_EQ(DownFile("http://no..such..host/f", dir / "downtemp.tmp", "", ""), 0);
  EXPECT_TRUE(test::FileExists(dir / "downtemp.tmp"));
  EXPECT_EQ(ReadFile(dir / "downtemp.tmp"), "");
  EXPECT_EQ(user.watcher.texts(), std::vector<std::string>{"下载失败！"});
}

TEST(DownFile, CancelEndsTheAttemptWithoutAMessage) {
  struct Case {
    const char* name;
    Act act;
    Script script;
    std::string file;
  };
  Case cases[] = {
      {"while connecting", Act::CancelWhenConnecting, Script().Hold(), ""},
      {"during the body", Act::CancelOnData,
       Script().Send(HttpResponse(200, {{"Content-Length", "100"}}) + "part").Hold(), "part"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(c.script);
    TempDir dir;
    User user(c.act);
    EXPECT_EQ(DownFile(server.Url("/f"), dir / "downtemp.tmp", "", ""), 2);
    EXPECT_EQ(ReadFile(dir / "downtemp.tmp"), c.file);
    EXPECT_TRUE(user.watcher.boxes().empty());
  }
}

TEST(DownFile, TheCloseButtonActsAtOnceOnlyBeforeTheTransfer) {
  ScriptedServer server;
  TempDir dir;
  server.Add(
      Script().Send(HttpResponse(200, {{"Content-Length", "6"}}) + "abc").Pause(200).Send("def"));
  {
    User user(Act::CloseOnData);
    EXPECT_EQ(DownFile(server.Url("/f"), dir / "downtemp.tmp", "", ""), 1);
    EXPECT_EQ(ReadFile(dir / "downtemp.tmp"), "abcdef") << "the transfer went on to its end";
  }
  User user(Act::CloseAtOnce);
  EXPECT_EQ(DownFile(server.Url("/f"), dir / "downtemp.tmp", "", ""), 1)
      << "no attempt: the previous outcome stands";
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_FALSE(test::FileExists(dir / "downtemp.tmp")) << "the old file goes before the request";
}

TEST(DownFile, AReadOnlyDestinationIsLeftAloneAndTheOutcomeUnchanged) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  TempDir dir;
  {
    User user(Act::None);
    ASSERT_EQ(DownFile(server.Url("/f"), dir / "first", "", ""), 1);
  }
  const std::string dest = dir / "downtemp.tmp";
  test::WriteFile(dest, "keep");
  chmod(dest.c_str(), 0444);
  User user(Act::None);
  EXPECT_EQ(DownFile(server.Url("/f"), dest, "", ""), 1) << "the previous attempt's outcome";
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(ReadFile(dest), "keep");
  ASSERT_EQ(user.watcher.boxes().size(), 1u);
  EXPECT_EQ(user.watcher.boxes()[0].text, "目标文件已存在，并且无法删除！");
  EXPECT_EQ(user.watcher.boxes()[0].title, "更新程序");
}

TEST(DownFile, ADestinationThatCannotBeCreatedLeavesTheDialogOpen) {
  ScriptedServer server;
  TempDir dir;
  // A missing directory stops root as well as anyone else.
  const std::string dest = dir / "missing/downtemp.tmp";
  BoxWatcher watcher;
  bool cancelEnabled = false;
  watcher.onDialog = [&](QDialog* d) {
    QTimer* wait = new QTimer(d);
    QObject::connect(wait, &QTimer::timeout, d, [&, d, wait] {
      if (watcher.boxes().empty() || QApplication::activeModalWidget() != d) return;
      wait->stop();
      cancelEnabled = Cancel(d)->isEnabled();
      Cancel(d)->click();  // has no effect
      QTimer::singleShot(50, d, [d] { d->close(); });
    });
    wait->start(5);
  };
  EXPECT_EQ(DownFile(server.Url("/f"), dest, "", ""), 0);
  EXPECT_EQ(server.Connections(), 0u);
  EXPECT_TRUE(cancelEnabled);
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].title, "更新程序");
  EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_NE(watcher.boxes()[0].text.find(dest), std::string::npos);
}

}  // namespace
}  // namespace pimzu
