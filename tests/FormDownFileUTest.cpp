#include "ui/FormDownFileU.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "files/DownloadFileU.h"
#include "fixtures/BoxWatcher.h"
#include "fixtures/ScriptedServer.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TlsFront.h"

namespace pimzu {
namespace {

using test::BoxIcon;
using test::BoxWatcher;
using test::DialogView;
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

Progress ProgressOf(const DialogView& d) {
  return {d.BarMaximum(), d.BarValue(), d.Status()};
}

// What the dialog showed: each move of the bar with the status beside it,
// and how things stood when the dialog closed.
struct DialogRecord {
  std::string caption, prompt, cancelText;
  std::vector<Progress> moves;
  Progress last{};
  bool cancelEnabledAtClose = true;
};

enum class Act { None, CloseAtOnce, CancelWhenConnecting, CancelOnData, CloseOnData };

// Watches the next download dialog, records what it shows and plays the user.
struct User {
  BoxWatcher watcher;
  DialogRecord record;

  explicit User(Act act) {
    watcher.onDialog.shown = [this, act](DialogView& d) {
      record.caption = d.Caption();
      record.prompt = d.Prompt();
      record.cancelText = d.CancelText();
      if (act == Act::CloseAtOnce) d.PressClose();
    };
    watcher.onDialog.barMoved = [this, act](DialogView& d) {
      record.moves.push_back(ProgressOf(d));
      if (act == Act::CancelOnData && record.moves.size() == 1) d.PressCancel();
      if (act == Act::CloseOnData && record.moves.size() == 1) d.PressClose();
    };
    watcher.onDialog.closing = [this](DialogView& d) {
      record.last = ProgressOf(d);
      record.cancelEnabledAtClose = d.CancelEnabled();
    };
    if (act == Act::CancelWhenConnecting) {
      watcher.onDialog.tick = [](DialogView& d) { d.PressCancel(); };
    }
  }
};

// The dialog's file, kept by the test so that it can be read afterwards.
struct Dest {
  TDownloadFile file;
  explicit Dest(const std::string& path) : file(path) {}
  // Through the file itself: on Windows nobody else may open it.
  std::string Bytes() const {
    std::string bytes;
    file.ReadBack([&bytes](std::string_view block) { bytes.append(block); });
    return bytes;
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
  Dest dest(dir / "downtemp.tmp");
  EXPECT_EQ(DownFile(server.Url("/swi/pimzu/pimzu.exe"), dest.file, "", ""), 1);
  EXPECT_EQ(user.record.caption, "发现更新文件");
  EXPECT_EQ(user.record.prompt, "发现可更新的文件，正在下载…………");
  EXPECT_EQ(user.record.cancelText, "取\u3000消");
  const std::vector<Progress> moves = {{1000, 400, "已下载 400 字节"},
                                       {1000, 800, "已下载 800 字节"},
                                       {1000, 1000, "已下载 1000 字节"}};
  EXPECT_EQ(user.record.moves, moves);
  EXPECT_EQ(dest.Bytes(), std::string(400, 'a') + std::string(400, 'b') + std::string(200, 'c'));
  EXPECT_TRUE(user.watcher.boxes().empty());
}

TEST(DownFile, CaptionAndPromptReplaceTheDesignedTexts) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "0"}})));
  TempDir dir;
  User user(Act::None);
  Dest dest(dir / "f");
  EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "新版本", "请稍候"), 1);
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
       // No length: the bar was busy, and stops once the transfer is over.
       {1, 0, "已下载 5 字节"}},
      {"no length, reset",
       {Script().Send(HttpResponse(200, {}, "cut")).Pause(50).Reset()},
       0,
       "cut",
       {1, 0, "已下载 3 字节"}},
      {"body cut short",
       {Script().Send(HttpResponse(200, {{"Content-Length", "9"}}, "short"))},
       0,
       "short",
       {9, 5, "已下载 5 字节"}},
      {"404 with a page",
       {Script().Send(HttpResponse(404, {}, "no page"))},
       0,
       "no page",
       {1, 0, "已下载 7 字节"}},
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
    // Wine reports a reset from the peer as an orderly close.
    if (test::UnderWine() && std::string_view(c.name) == "no length, reset") continue;
    ScriptedServer server;
    for (auto& s : c.scripts) server.Add(s);
    TempDir dir;
    User user(Act::None);
    Dest dest(dir / "downtemp.tmp");
    EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", ""), c.outcome);
    EXPECT_EQ(dest.Bytes(), c.file);
    EXPECT_EQ(user.record.last, c.last);
    if (c.outcome == 1) {
      EXPECT_TRUE(user.watcher.boxes().empty());
    } else {
      ASSERT_EQ(user.watcher.boxes().size(), 1u);
      EXPECT_EQ(user.watcher.boxes()[0].text, failed);
      EXPECT_EQ(user.watcher.boxes()[0].title, "更新程序");
      EXPECT_EQ(user.watcher.boxes()[0].icon, BoxIcon::None);
    }
  }
}

TEST(DownFile, AHostThatDoesNotResolveFailsWithAnEmptyFile) {
  TempDir dir;
  User user(Act::None);
  Dest dest(dir / "downtemp.tmp");
  EXPECT_EQ(DownFile("http://no..such..host/f", dest.file, "", ""), 0);
  EXPECT_TRUE(test::FileExists(dir / "downtemp.tmp"));
  EXPECT_EQ(dest.Bytes(), "");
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
    Dest dest(dir / "downtemp.tmp");
    EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", ""), 2);
    EXPECT_EQ(dest.Bytes(), c.file);
    EXPECT_TRUE(user.watcher.boxes().empty());
    EXPECT_EQ(user.watcher.dialogsSeen(), 1) << "cancelled by the user, not for want of a window";
    // Pressed while connecting, the cancel may come before the server sees
    // the connection (the name is looked up on a thread of its own first).
    EXPECT_LE(server.Connections(), 1u);
    if (c.act == Act::CancelOnData) {
      EXPECT_EQ(server.Connections(), 1u);
    }
  }
}

// Over https the handshake is part of connecting: cancel ends one the
// server never answers, and a certificate refused is a download that failed.
TEST(DownFile, TheHandshakeIsPartOfConnecting) {
  test::TrustTestAuthority();
  struct Case {
    const char* name;
    std::string words;
    Act act;
    int outcome;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"cancel in a stalled handshake", "mode=stall", Act::CancelWhenConnecting, 2, {}},
      {"an expired certificate", "cert=expired", Act::None, 0, {"下载失败！"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
    test::TlsFront front(server.port(), c.words);
    TempDir dir;
    User user(c.act);
    Dest dest(dir / "downtemp.tmp");
    EXPECT_EQ(DownFile(front.Url("/f"), dest.file, "", ""), c.outcome);
    EXPECT_EQ(dest.Bytes(), "");
    EXPECT_EQ(user.watcher.texts(), c.boxes);
    EXPECT_EQ(user.watcher.dialogsSeen(), 1);
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST(DownFile, TheCloseButtonActsAtOnceOnlyBeforeTheTransfer) {
  ScriptedServer server;
  TempDir dir;
  server.Add(
      Script().Send(HttpResponse(200, {{"Content-Length", "6"}}) + "abc").Pause(200).Send("def"));
  {
    User user(Act::CloseOnData);
    Dest dest(dir / "downtemp.tmp");
    EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", ""), 1);
    EXPECT_EQ(dest.Bytes(), "abcdef") << "the transfer went on to its end";
    dest.file.Keep();
  }
  User user(Act::CloseAtOnce);
  Dest dest(dir / "downtemp.tmp");
  EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", ""), 1)
      << "no attempt: the previous outcome stands";
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_FALSE(test::FileExists(dir / "downtemp.tmp")) << "the old file goes before the request";
}

TEST(DownFile, ADestinationThatCannotBeRemovedIsLeftAloneAndTheOutcomeUnchanged) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  TempDir dir;
  {
    User user(Act::None);
    Dest first(dir / "first");
    ASSERT_EQ(DownFile(server.Url("/f"), first.file, "", ""), 1);
  }
  const test::Undeletable old(dir / "downtemp.tmp", "keep");
  if (!old.made()) GTEST_SKIP() << "this file system or user cannot keep a file from removal";
  User user(Act::None);
  Dest dest(dir / "downtemp.tmp");
  EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", ""), 1) << "the previous attempt's outcome";
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(ReadFile(dir / "downtemp.tmp"), "keep");
  ASSERT_EQ(user.watcher.boxes().size(), 1u);
  EXPECT_EQ(user.watcher.boxes()[0].text, "目标文件已存在，并且无法删除！");
  EXPECT_EQ(user.watcher.boxes()[0].title, "更新程序");
}

// Where files have permission bits the folder decides, not the file's own:
// a read-only old download goes. Windows' own delete honours the read-only
// attribute, and so does the dialog.
TEST(DownFile, AReadOnlyOldDownloadGoesUnlessTheSystemProtectsIt) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "3"}}, "new")));
  TempDir dir;
  test::WriteFile(dir / "downtemp.tmp", "old");
  const auto readOnly = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                        std::filesystem::perms::others_read;
  std::filesystem::permissions(test::PathOf(dir / "downtemp.tmp"), readOnly);
  {
    User user(Act::None);
    Dest dest(dir / "downtemp.tmp");
    const int outcome = DownFile(server.Url("/f"), dest.file, "", "");
    if (test::ReadOnlyProtectsAFile()) {
      EXPECT_EQ(server.Connections(), 0u);
      EXPECT_EQ(user.watcher.texts(), std::vector<std::string>{"目标文件已存在，并且无法删除！"});
    } else {
      EXPECT_EQ(outcome, 1);
      EXPECT_EQ(dest.Bytes(), "new");
      EXPECT_TRUE(user.watcher.boxes().empty());
    }
  }
  if (test::ReadOnlyProtectsAFile()) {
    std::filesystem::permissions(test::PathOf(dir / "downtemp.tmp"),
                                 std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(ReadFile(dir / "downtemp.tmp"), "old");
  }
}

// Where the file cannot be made, the user is told why and the dialog goes:
// no dialog is left open with a button that does nothing.
TEST(DownFile, ADestinationThatCannotBeCreatedIsReportedAndTheDialogCloses) {
  struct Case {
    const char* name;
    std::string subpath;
    std::function<void(const TempDir&)> plant;
  };
  const Case cases[] = {
      // A missing directory stops root as well as anyone else.
      {"a missing directory", "missing/downtemp.tmp", [](const TempDir&) {}},
      {"a directory with files in it", "downtemp.tmp",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir / "downtemp.tmp");
         test::WriteFile(dir / "downtemp.tmp/inside", "kept");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    TempDir dir;
    c.plant(dir);
    const std::string path = dir / c.subpath;
    User user(Act::None);
    Dest dest(path);
    EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", ""), 0);
    EXPECT_EQ(server.Connections(), 0u);
    ASSERT_EQ(user.watcher.boxes().size(), 1u);
    EXPECT_EQ(user.watcher.boxes()[0].title, "更新程序");
    EXPECT_EQ(user.watcher.boxes()[0].icon, BoxIcon::Critical);
    EXPECT_NE(user.watcher.boxes()[0].text.find(path), std::string::npos);
    EXPECT_EQ(user.watcher.dialogsSeen(), 1);
    EXPECT_FALSE(user.record.cancelEnabledAtClose);
  }
}

// A file larger than the folder's file system can hold fails before a byte
// is written, whatever the server then sends.
TEST(DownFile, ALengthBeyondTheFreeSpaceFailsAtOnce) {
  ScriptedServer server;
  server.Add(Script()
                 .Send(HttpResponse(200, {{"Content-Length", "999999999999999999"}}) +
                       std::string(1000, 'x'))
                 .Hold());
  TempDir dir;
  User user(Act::None);
  Dest dest(dir / "downtemp.tmp");
  EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", ""), 0);
  EXPECT_EQ(dest.Bytes(), "");
  EXPECT_EQ(user.watcher.texts(), std::vector<std::string>{"下载失败！"});
}

TEST(DownFile, SilenceBeyondTheIdleLimitFailsTheDownload) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "10"}}) + "part").Hold());
  TempDir dir;
  User user(Act::None);
  Dest dest(dir / "downtemp.tmp");
  EXPECT_EQ(DownFile(server.Url("/f"), dest.file, "", "", 300), 0);
  EXPECT_EQ(user.watcher.texts(), std::vector<std::string>{"下载失败！"});
}

}  // namespace
}  // namespace pimzu
