#include "update/UpdateFileU.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>

#include "base/Clock.h"
#include "base/DirUnit.h"
#include "base/RunLog.h"
#include "files/DownloadFileU.h"
#include "files/FileOpsU.h"
#include "fixtures/UpdateFileFixture.h"
#include "update/Elevation.h"
#include "update/KeptDownloadU.h"

namespace pimzu::test {
namespace {

using std::filesystem::perms;

TEST_F(UpdateFileTest, EqualTimesNeedNoDownload) {
  PublishSigned("new", kServerSeconds);
  install.PutOld("old", kServerSeconds);
  EXPECT_EQ(Update(), kUpdateCurrent);
  EXPECT_EQ(release.server.Requests().size(), 1u) << "one HEAD, nothing else";
  EXPECT_EQ(ReadFile(install.local), "old");
  EXPECT_EQ(watcher.dialogsSeen(), 0);
}

TEST_F(UpdateFileTest, ADifferentTimeEitherWayReplacesAndStampsTheCopy) {
  for (const time_t localSeconds : {kServerSeconds - 1, kServerSeconds + 1}) {
    SCOPED_TRACE(localSeconds);
    Install fresh;
    PublishSigned("new version", kServerSeconds);
    fresh.PutOld("old", localSeconds);
    EXPECT_EQ(UpdateFile(release.url, fresh.local, "", trust), kUpdateCurrent);
    EXPECT_EQ(ReadFile(fresh.local), "new version");
    EXPECT_EQ(Ticks(MTimeOf(fresh.local)), Ticks(AtSeconds(kServerSeconds)));
    EXPECT_FALSE(FileExists(fresh.temp));

    const size_t gets = release.Gets("/pimzu.exe");
    EXPECT_EQ(UpdateFile(release.url, fresh.local, "", trust), kUpdateCurrent);
    EXPECT_EQ(release.Gets("/pimzu.exe"), gets) << "the next run finds the times equal";
  }
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(UpdateFileTest, NoLocalCopyGetsOneWithTheServersTime) {
  PublishSigned("first", kServerSeconds);
  EXPECT_EQ(Update(), kUpdateCurrent);
  EXPECT_EQ(ReadFile(install.local), "first");
  EXPECT_EQ(Ticks(MTimeOf(install.local)), Ticks(AtSeconds(kServerSeconds)));
}

TEST_F(UpdateFileTest, WithoutAServerTimeNothingHappens) {
  // All there but the time: nothing else stops the update.
  PublishSigned("new", kServerSeconds);
  for (const bool localCopy : {true, false}) {
    SCOPED_TRACE(localCopy);
    Install fresh;
    if (localCopy) fresh.PutOld("old", kServerSeconds);
    release.server.Route("HEAD", "/pimzu.exe", Script().Send(HttpResponse(200)));
    EXPECT_EQ(UpdateFile(release.url, fresh.local, "", trust),
              localCopy ? kUpdateKeptOld : kUpdateNoCopy);
  }
  EXPECT_EQ(watcher.dialogsSeen(), 0);
  EXPECT_EQ(release.Gets("/pimzu.exe"), 0u);
}

TEST_F(UpdateFileTest, ACancelledDownloadKeepsTheOldCopy) {
  PublishSigned("new version", kServerSeconds);
  release.server.Route(
      "GET", "/pimzu.exe",
      Script().Send(HttpResponse(200, {{"Content-Length", "100"}}) + "partial").Hold());
  install.PutOld("old", kServerSeconds - 60);
  watcher.onDialog.tick = [](DialogView& d) {
    if (d.Status().rfind("正在", 0) != 0) d.PressCancel();
  };
  EXPECT_EQ(Update(), kUpdateKeptOld);
  EXPECT_EQ(ReadFile(install.local), "old");
  EXPECT_EQ(Ticks(MTimeOf(install.local)), Ticks(AtSeconds(kServerSeconds - 60)));
  EXPECT_FALSE(FileExists(install.temp)) << "a partial download does not stay";
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(watcher.dialogsSeen(), 1) << "cancelled by the user, not for want of a window";
}

TEST_F(UpdateFileTest, ACopyThatCannotBeReplacedStaysAsItWas) {
  PublishSigned("new version", kServerSeconds);
  {
    SCOPED_TRACE("read-only local copy");
    install.PutOld("old", kServerSeconds - 60,
                   perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                       perms::others_read | perms::others_exec);
    EXPECT_EQ(Update(), kUpdateKeptOld);
    EXPECT_EQ(ReadFile(install.local), "old");
    EXPECT_EQ(ReadFile(install.temp), "new version");
    EXPECT_NE(PermsOf(install.temp) & perms::owner_write, perms::none)
        << "the next download can replace it";
  }
  {
    SCOPED_TRACE("a directory where the copy would go");
    Install blocked;
    std::filesystem::create_directory(PathOf(blocked.local));
    WriteFile(blocked.local + "/inside", "kept");
    EXPECT_EQ(UpdateFile(release.url, blocked.local, "", trust), kUpdateNoCopy);
    EXPECT_EQ(ReadFile(blocked.local + "/inside"), "kept");
  }
  EXPECT_EQ(watcher.texts(), std::vector<std::string>({kInUse, kInUse}));
  for (const auto& box : watcher.boxes()) {
    EXPECT_EQ(box.icon, BoxIcon::Information);
    EXPECT_EQ(box.title, kShownEmptyTitle) << "an empty title";
  }
}

TEST_F(UpdateFileTest, OnlyAVerifiedDownloadIsInstalled) {
  const std::string body = "new version";
  MinisignKey other = MakeKey();
  std::string tamperedComment = SignData(key, body);
  tamperedComment.replace(tamperedComment.find("timestamp:0"), 11, "timestamp:1");
  const std::string noFile = "timestamp:1";
  struct Case {
    const char* name;
    std::string signature;  // "" publishes none
    bool shown;             // the dialog comes up
    bool installs;
    bool told;  // "下载的更新文件未通过签名校验，已放弃更新"
  };
  // What the trusted comment says is judged before the dialog comes up (the
  // download is on its way meanwhile), the file after it.
  const Case cases[] = {
      {"prehashed", SignData(key, body, true), true, true, false},
      {"legacy, which the build does not take", SignData(key, body, false), false, false, true},
      {"another key", SignData(other, body), false, false, true},
      {"signed before a change", SignData(key, body + "!"), true, false, true},
      {"tampered trusted comment", tamperedComment, false, false, true},
      {"signed for another file", SignData(key, body, true, "timestamp:1\tfile:setup.exe"), false,
       false, true},
      {"signed for no file named", SignData(key, body, true, noFile), false, false, true},
      {"no signature", "", false, false, false},
      {"malformed signature", "untrusted comment: x\nnot base64\n", false, false, false},
      {"oversized signature", SignData(key, body) + std::string(5000, '\n'), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    const size_t boxesBefore = watcher.boxes().size();
    const int dialogsBefore = watcher.dialogsSeen();
    fresh.PutOld("old", kServerSeconds - 60);
    server.Publish(body, kServerSeconds, c.signature);
    const UpdateOutcome outcome = UpdateFile(server.url, fresh.local, "", trust);
    EXPECT_EQ(outcome, c.installs ? kUpdateCurrent : kUpdateKeptOld);
    EXPECT_EQ(ReadFile(fresh.local), c.installs ? body : "old");
    EXPECT_EQ(watcher.dialogsSeen() - dialogsBefore, c.shown ? 1 : 0);
    EXPECT_FALSE(FileExists(fresh.temp)) << "an unverified download does not stay";
    const std::vector<std::string> all = watcher.texts();
    const std::vector<std::string> texts(all.begin() + static_cast<long>(boxesBefore), all.end());
    EXPECT_EQ(texts, c.told ? std::vector<std::string>{kBadSignature} : std::vector<std::string>{});
  }
}

// The signature and the download are asked for together: a signature that
// answers after the whole body has landed still checks every byte (read back
// from the file), and one refused while the body is coming ends the transfer
// with its file, and no dialog is shown.
TEST_F(UpdateFileTest, TheSignatureIsJudgedWhileTheDownloadIsOnItsWay) {
  const std::string body = ReleaseBytes(1 << 20, 3);
  const MinisignKey other = MakeKey();
  struct Case {
    const char* name;
    std::string signature;
    std::string served;  // the download's answer, held open after it
    bool installs;
  };
  const std::string whole =
      HttpResponse(200, {{"Content-Length", std::to_string(body.size())}}, body);
  const Case cases[] = {
      {"accepted after the whole body", SignData(key, body), whole, true},
      {"refused halfway through the body", SignData(other, body), whole.substr(0, whole.size() / 2),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    server.Publish(body, kServerSeconds, "");
    server.server.Route("GET", "/pimzu.exe", Script().Send(c.served).Hold());
    // Answered once the download has been asked for too, and a moment later.
    server.server.Route(
        "GET", "/pimzu.exe.minisig",
        Script().AwaitRequests(3).Pause(300).Send(HttpResponse(200, {}, c.signature)));
    const size_t boxesBefore = watcher.boxes().size();
    const int dialogsBefore = watcher.dialogsSeen();
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust),
              c.installs ? kUpdateCurrent : kUpdateKeptOld);
    EXPECT_TRUE(ReadFile(fresh.local) == (c.installs ? body : std::string("old")));
    EXPECT_EQ(watcher.dialogsSeen() - dialogsBefore, c.installs ? 1 : 0);
    EXPECT_EQ(watcher.boxes().size() - boxesBefore, c.installs ? 0u : 1u);
    if (!c.installs) {
      EXPECT_EQ(watcher.boxes().back().text, kBadSignature);
    }
    EXPECT_FALSE(FileExists(fresh.temp));
    EXPECT_EQ(server.Gets("/pimzu.exe"), 1u);
  }
}

// The signature of the installed copy is kept beside it, so that a replayed
// older release, or another file the same key signed, is refused.
TEST_F(UpdateFileTest, OnlyThePublishersNewestIntentInstalls) {
  struct Step {
    const char* name;
    std::string body, comment;
    bool installs;
  };
  const Step steps[] = {
      {"first install", "v2", "timestamp:200\tfile:pimzu.exe\thashed", true},
      {"an older release replayed", "v1", "timestamp:100\tfile:pimzu.exe\thashed", false},
      {"another file of the publisher's", "setup", "timestamp:300\tfile:setup.exe", false},
      {"no time, after one with a time", "v3", "pimzu.exe version 3", false},
      {"the old build signed anew", "v1", "timestamp:400\tfile:pimzu.exe\thashed", true},
  };
  time_t published = kServerSeconds;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    UpdateServer server;
    const std::string signature = SignData(key, step.body, true, step.comment);
    server.Publish(step.body, ++published, signature);
    const size_t boxesBefore = watcher.boxes().size();
    const int dialogsBefore = watcher.dialogsSeen();
    const std::string before = FileExists(install.local) ? ReadFile(install.local) : "";
    EXPECT_EQ(UpdateFile(server.url, install.local, "", trust),
              step.installs ? kUpdateCurrent : kUpdateKeptOld);
    EXPECT_EQ(ReadFile(install.local), step.installs ? step.body : before);
    EXPECT_EQ(watcher.dialogsSeen() - dialogsBefore, step.installs ? 1 : 0);
    EXPECT_EQ(watcher.boxes().size() - boxesBefore, step.installs ? 0u : 1u);
    if (step.installs) {
      EXPECT_EQ(ReadFile(install.local + ".minisig"), signature);
    }
  }
  EXPECT_EQ(watcher.texts(), std::vector<std::string>(3, kBadSignature));
}

// Relabelled as legacy, the published signature would vouch for its own
// 64-byte hash served as the program.
TEST_F(UpdateFileTest, ARelabelledSignatureInstallsNothing) {
  const std::string body = "new version";
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(body.data()), body.size(), nullptr, 0);
  struct Case {
    const char* name;
    std::string comment;
    bool allowLegacy;
    bool shown;  // the dialog comes up
  };
  const Case cases[] = {
      {"legacy not taken", MinisignComment(true), false, false},
      {"the comment says hashed", MinisignComment(true), true, false},
      {"a comment that does not say so", "timestamp:0\tfile:pimzu.exe", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    server.Publish(hash, kServerSeconds, WithAlgorithm(SignData(key, body, true, c.comment), "Ed"));
    const size_t boxesBefore = watcher.boxes().size();
    const int dialogsBefore = watcher.dialogsSeen();
    trust.allowLegacy = c.allowLegacy;
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust), kUpdateKeptOld);
    EXPECT_EQ(ReadFile(fresh.local), "old");
    EXPECT_FALSE(FileExists(fresh.local + ".minisig"));
    EXPECT_EQ(watcher.dialogsSeen() - dialogsBefore, c.shown ? 1 : 0);
    ASSERT_EQ(watcher.boxes().size(), boxesBefore + 1);
    EXPECT_EQ(watcher.boxes().back().text, kBadSignature);
  }
}

// A fresh install, or one whose kept signature is gone or not the key's,
// still has the build's floor.
TEST_F(UpdateFileTest, WithNothingKeptTheBuildsFloorHolds) {
  trust.oldestTimestamp = 1000;
  const MinisignKey other = MakeKey();
  struct Case {
    const char* name;
    std::string kept;  // "" keeps none
    long long signedAt;
    bool installs;
  };
  const Case cases[] = {
      {"nothing kept, older than the floor", "", 999, false},
      {"nothing kept, at the floor", "", 1000, true},
      {"kept by another key, older than the floor",
       SignData(other, "old", true, MinisignComment(true, 5000)), 999, false},
      {"kept by another key, above the floor",
       SignData(other, "old", true, MinisignComment(true, 5000)), 1001, true},
      {"kept by the key", SignData(key, "old", true, MinisignComment(true, 5000)), 1001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    if (!c.kept.empty()) WriteFile(fresh.local + ".minisig", c.kept);
    server.Publish("new", kServerSeconds,
                   SignData(key, "new", true, MinisignComment(true, c.signedAt)));
    const int dialogsBefore = watcher.dialogsSeen();
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust),
              c.installs ? kUpdateCurrent : kUpdateKeptOld);
    EXPECT_EQ(ReadFile(fresh.local), c.installs ? "new" : "old");
    EXPECT_EQ(watcher.dialogsSeen() - dialogsBefore, c.installs ? 1 : 0);
  }
}

// A body without a length could fill the disk: it ends at the largest size
// the build takes, and one announced beyond it is not begun.
TEST_F(UpdateFileTest, ADownloadEndsAtTheLargestSize) {
  constexpr int64_t kLargest = 256 * 1024;
  UpdateLimits limits;
  limits.downloadMaxBytes = kLargest;
  const std::string whole(kLargest, 'n');
  struct Case {
    const char* name;
    std::string response;  // "": the body published as it is
    bool installs;
  };
  const Case cases[] = {
      {"as large as it may be", "", true},
      {"announced larger",
       HttpResponse(200, {{"Content-Length", std::to_string(kLargest + 1)}}, "the start"), false},
      {"no end in sight", EndlessChunkedBody(4 * kLargest), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    server.Publish(whole, kServerSeconds, SignData(key, whole));
    if (!c.response.empty())
      server.server.Route("GET", "/pimzu.exe", Script().Send(c.response).Hold());
    const size_t boxesBefore = watcher.boxes().size();
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust, limits),
              c.installs ? kUpdateCurrent : kUpdateKeptOld);
    EXPECT_EQ(ReadFile(fresh.local), c.installs ? whole : "old");
    EXPECT_FALSE(FileExists(fresh.temp));
    const std::vector<std::string> all = watcher.texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(boxesBefore), all.end()),
              c.installs ? std::vector<std::string>{} : std::vector<std::string>{"下载失败！"});
  }
}

// What support reads afterwards: the times compared, the signature's verdict
// and what became of the copy.
TEST_F(UpdateFileTest, TheRunLogSaysWhatBecameOfTheCopy) {
  const std::string body = "new version";
  struct Case {
    const char* name;
    time_t local;
    std::string signature;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a current copy",
       kServerSeconds,
       SignData(key, body),
       {"the server's time 2023-11-14T22:13:20Z, the copy's 2023-11-14T22:13:20Z"}},
      {"an update",
       kServerSeconds - 60,
       SignData(key, body),
       {"the copy's 2023-11-14T22:12:20Z", "installed the new copy, signed \"timestamp:0"}},
      {"a refused signature",
       kServerSeconds - 60,
       SignData(key, body, true, "timestamp:1\tfile:setup.exe"),
       {"not updated: the signature is refused: not a release this copy may take (it says "
        "\"timestamp:1\tfile:setup.exe\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", c.local);
    server.Publish(body, kServerSeconds, c.signature);
    OpenRunLog(fresh.dir / "run.log");
    UpdateFile(server.url, fresh.local, "", trust);
    OpenRunLog("");
    const std::string log = ReadFile(fresh.dir / "run.log");
    for (const auto& line : c.said) EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

TEST_F(UpdateFileTest, ALockThatCannotBeHadMeansNoUpdate) {
  std::filesystem::create_directory(PathOf(install.dir / "downtemp.lock"));
  PublishSigned("new version", kServerSeconds);
  install.PutOld("old", kServerSeconds - 60);
  EXPECT_EQ(Update(), kUpdateKeptOld);
  EXPECT_EQ(ReadFile(install.local), "old");
  EXPECT_EQ(release.Gets("/pimzu.exe"), 0u);
}

// Year 9000: ext4 clamps times after 2446. Installed, such a copy would never
// read as current, and every run would download it again.
TEST_F(UpdateFileTest, AServerTimeTheFolderCannotKeepIsNoTimeAtAll) {
  const time_t year9000 = 221845392000;
  if (FolderKeepsTime(install.dir.path(), year9000))
    GTEST_SKIP() << "this folder keeps such a time";
  PublishSigned("new version", year9000);
  install.PutOld("old", kServerSeconds);
  EXPECT_EQ(Update(), kUpdateKeptOld);
  EXPECT_EQ(ReadFile(install.local), "old");
  EXPECT_EQ(release.Gets("/pimzu.exe"), 0u);
  EXPECT_EQ(watcher.dialogsSeen(), 0);
}

// The hash is taken of exactly the bytes that make the new copy, not of a
// redirection's body.
TEST_F(UpdateFileTest, ARedirectionsOwnBodyIsNotHashed) {
  const std::string body = "new version";
  WithEachKindOfSignature(body, [&](UpdateServer& server, Install& fresh) {
    server.server.Route("GET", "/pimzu.exe",
                        Script().Send(HttpResponse(302, {{"Location", "/real.exe"}}, "junk")));
    server.server.Route("GET", "/real.exe",
                        Script().Send(HttpResponse(200, {{"Content-Length", "11"}}, body)));
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust), kUpdateCurrent);
    EXPECT_EQ(ReadFile(fresh.local), body);
  });
}

TEST_F(UpdateFileTest, AnUnsignedBuildInstallsWithoutASignature) {
  release.Publish("unsigned", kServerSeconds, "");
  EXPECT_EQ(UpdateFile(release.url, install.local, "", {}), kUpdateCurrent);
  EXPECT_EQ(ReadFile(install.local), "unsigned");
  EXPECT_EQ(release.Gets("/pimzu.exe.minisig"), 0u);
}

// A folder the user may not write, and the elevated step played in this
// process, on the staged release, as the elevated updater plays it: the
// user's other programs may first have their way with the staged files.
struct ElevationStandIn {
  ElevationStandIn(std::string folder, TrustRules trust, ApplyAnswer answer = ApplyAnswer::kApplied)
      : folder(std::move(folder)), trust(std::move(trust)), answer(answer) {}

  TempDir staging;
  std::string folder;  // the one the user may not write
  TrustRules trust;
  ApplyAnswer answer;  // what the prompt comes to
  std::function<void(const StagedRelease&)> meddle;
  std::vector<StagedRelease> asked;
  int applyCode = -1;
  FileTime stagedTime{};
  std::string stagedBytes;

  Elevation elevation() {
    return {
        .mayCreateIn = [this](const std::string& dir) { return dir != folder; },
        .stagingFolder = [this] { return staging / ""; },
        .apply =
            [this](const StagedRelease& staged) {
              asked.push_back(staged);
              if (answer != ApplyAnswer::kApplied) return answer;
              stagedTime = MTimeOf(staged.file);
              stagedBytes = ReadFile(staged.file);
              if (meddle) meddle(staged);
              applyCode = ApplyStagedRelease(staged, folder + "pimzu.exe", trust);
              return applyCode == kApplyDone ? ApplyAnswer::kApplied : ApplyAnswer::kFailed;
            },
    };
  }
  bool StagingEmptyButItsOwn() const {
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(staging.path()))) {
      const std::string name = Utf8Of(entry.path().filename());
      if (name != "downtemp.lock" && name != "declined") return false;
    }
    return true;
  }
};

// Downloaded and verified as the user into the staging folder, dated with
// the server's time, then one elevated step puts it in place; nothing of the
// download is ever made in the folder the user may not write but by that step.
TEST_F(UpdateFileTest, AFolderTheUserMayNotWriteIsUpdatedThroughOneElevatedStep) {
  ElevationStandIn stand(install.dir / "", trust);
  install.PutOld("old", kServerSeconds - 60);
  PublishSigned("new version", kServerSeconds);
  EXPECT_EQ(UpdateFile(release.url, install.local, "", trust, {}, stand.elevation()),
            kUpdateCurrent);
  ASSERT_EQ(stand.asked.size(), 1u);
  EXPECT_EQ(stand.applyCode, kApplyDone);
  EXPECT_EQ(ExtractFilePath(stand.asked[0].file), stand.staging / "");
  EXPECT_EQ(ExtractFilePath(stand.asked[0].signature), stand.staging / "");
  EXPECT_EQ(stand.stagedBytes, "new version");
  EXPECT_EQ(Ticks(stand.stagedTime), Ticks(AtSeconds(kServerSeconds)));
  EXPECT_EQ(ReadFile(install.local), "new version");
  EXPECT_EQ(Ticks(MTimeOf(install.local)), Ticks(AtSeconds(kServerSeconds)));
  EXPECT_EQ(ReadFile(install.local + ".minisig"), SignData(key, "new version"));
  EXPECT_FALSE(FileExists(install.temp));
  EXPECT_TRUE(stand.StagingEmptyButItsOwn());
  EXPECT_EQ(watcher.dialogsSeen(), 1);
  EXPECT_TRUE(watcher.boxes().empty());
}

// The staged files are the user's: whatever became of them after the first
// check, the elevated step installs only what its own copy shows signed and
// intended for this copy.
TEST_F(UpdateFileTest, TheElevatedStepTrustsNothingItIsHanded) {
  const std::string body = "new version";
  struct Case {
    const char* name;
    std::function<void(const StagedRelease&, const MinisignKey&)> meddle;
    int code;
  };
  const Case cases[] = {
      {"the staged file changed after the check",
       [](const StagedRelease& s, const MinisignKey&) {
         const FileTime time = MTimeOf(s.file);
         WriteFile(s.file, "evil version");
         SetFileMTime(s.file, time);
       },
       kApplyRefused},
      {"a signature the comment rules refuse",
       [&body](const StagedRelease& s, const MinisignKey& key) {
         WriteFile(s.signature, SignData(key, body, true, "timestamp:1\tfile:setup.exe\thashed"));
       },
       kApplyRefused},
      {"another key's signature",
       [&body](const StagedRelease& s, const MinisignKey&) {
         WriteFile(s.signature, SignData(MakeKey(), body));
       },
       kApplyRefused},
      {"the staged file gone",
       [](const StagedRelease& s, const MinisignKey&) { std::filesystem::remove(PathOf(s.file)); },
       kApplyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    UpdateServer server;
    server.Publish(body, kServerSeconds, SignData(key, body));
    ElevationStandIn stand(fresh.dir / "", trust);
    stand.meddle = [&](const StagedRelease& s) { c.meddle(s, key); };
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust, {}, stand.elevation()),
              kUpdateKeptOld);
    EXPECT_EQ(stand.applyCode, c.code);
    EXPECT_EQ(ReadFile(fresh.local), "old");
    EXPECT_FALSE(FileExists(fresh.local + ".minisig"));
    EXPECT_FALSE(FileExists(fresh.temp));
    EXPECT_TRUE(stand.StagingEmptyButItsOwn());
  }
}

// An unsigned build has nothing to vouch for what the elevated step would
// install for every user: it never asks, and the step refuses all the same.
TEST_F(UpdateFileTest, AnUnsignedBuildNeverElevates) {
  const TrustRules noKey{};
  ElevationStandIn stand(install.dir / "", noKey);
  install.PutOld("old", kServerSeconds - 60);
  release.Publish("new version", kServerSeconds, "");
  EXPECT_EQ(UpdateFile(release.url, install.local, "", noKey, {}, stand.elevation()),
            kUpdateKeptOld);
  EXPECT_TRUE(stand.asked.empty());
  EXPECT_EQ(release.Gets("/pimzu.exe"), 0u);
  WriteFile(stand.staging / "pimzu.exe.staged", "anything");
  EXPECT_EQ(ApplyStagedRelease({stand.staging / "pimzu.exe.staged", stand.staging / "none"},
                               install.local, noKey),
            kApplyRefused);
  EXPECT_EQ(ReadFile(install.local), "old");
}

// Declined at the system's prompt: the old copy stays, and the same release
// does not ask again that day; a new release, or another day, does.
TEST_F(UpdateFileTest, ADeclinedReplacementIsNotAskedAgainThatDay) {
  ElevationStandIn stand(install.dir / "", trust, ApplyAnswer::kDeclined);
  install.PutOld("old", kServerSeconds - 60);
  PublishSigned("new version", kServerSeconds);
  const auto update = [&] {
    return UpdateFile(release.url, install.local, "", trust, {}, stand.elevation());
  };
  EXPECT_EQ(update(), kUpdateKeptOld);
  EXPECT_EQ(stand.asked.size(), 1u);
  EXPECT_TRUE(stand.StagingEmptyButItsOwn());
  EXPECT_EQ(update(), kUpdateKeptOld);
  EXPECT_EQ(stand.asked.size(), 1u) << "asked again the same day";
  EXPECT_EQ(release.Gets("/pimzu.exe"), 1u) << "downloaded again for nothing";

  WriteFile(stand.staging / "declined",
            std::to_string(Ticks(AtSeconds(kServerSeconds))) + " 2000-01-01\n");
  EXPECT_EQ(update(), kUpdateKeptOld);
  EXPECT_EQ(stand.asked.size(), 2u) << "another day asks again";

  PublishSigned("newer version", kServerSeconds + 60);
  EXPECT_EQ(update(), kUpdateKeptOld);
  EXPECT_EQ(stand.asked.size(), 3u) << "a new release asks again";
  EXPECT_EQ(ReadFile(install.local), "old");
  EXPECT_TRUE(watcher.boxes().empty());
}

// A download cut at 60 % by the server, or cancelled there by the user,
// keeps its bytes and their record; the next run of the same release asks
// for the rest with exactly a Range and an If-Range line more, shows the
// dialog from where it stands, and installs the whole.
TEST_F(UpdateFileTest, ADownloadCutShortGoesOnInTheNextRun) {
  const std::string body = ReleaseBytes(400000, 1);
  const size_t cut = body.size() * 6 / 10;
  const std::string date = HttpDateOf(kServerSeconds);
  const std::string head = HttpResponse(200, {{"Content-Length", std::to_string(body.size())}});
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled by the user" : "cut by the server");
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    server.Publish(body, kServerSeconds, SignData(key, body));
    server.server.Route("GET", "/pimzu.exe",
                        cancelled ? Script().Send(head + body.substr(0, cut)).Hold()
                                  : Script().Send(head + body.substr(0, cut)).Close());
    watcher.onDialog.barMoved = [&](DialogView& d) {
      if (cancelled && d.BarValue() > 0) d.PressCancel();
    };
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust), kUpdateKeptOld);
    watcher.onDialog = {};
    EXPECT_EQ(ReadFile(fresh.dir / "downtemp.part"), body.substr(0, cut));
    EXPECT_TRUE(FileExists(fresh.dir / "downtemp.part.txt"));
    EXPECT_FALSE(FileExists(fresh.temp));

    server.server.Route("GET", "/pimzu.exe", Script().Send(RestOfAnswer(body, cut)));
    int firstBar = -1;
    int barMaximum = 0;
    watcher.onDialog.barMoved = [&](DialogView& d) {
      if (firstBar < 0) firstBar = d.BarValue();
      barMaximum = d.BarMaximum();
    };
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust), kUpdateCurrent);
    watcher.onDialog = {};
    EXPECT_TRUE(ReadFile(fresh.local) == body);
    EXPECT_EQ(MTimeOf(fresh.local).Low, AtSeconds(kServerSeconds).Low);
    const auto gets = ProgramGets(server);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1], RequestWithRange(gets[0], cut, date));
    EXPECT_GE(firstBar, static_cast<int>(static_cast<int64_t>(barMaximum) * 6 / 10) - 1)
        << "the bar starts from the kept bytes";
    for (const char* name : {"downtemp.part", "downtemp.part.txt", "downtemp.tmp"}) {
      EXPECT_FALSE(FileExists(fresh.dir / name)) << name;
    }
  }
}

// Kept bytes of 60 % of a release, planted with their record, and what the
// next run makes of the server's answers: only the rest of the same release
// is appended, anything else starts from the first byte, and a resumed file
// that does not verify (a server that answers a range of another file) is
// downloaded whole once more; nothing spliced is ever installed.
TEST_F(UpdateFileTest, OnlyTheRestOfTheSameReleaseIsAppended) {
  const std::string body = ReleaseBytes(300000, 1);
  const std::string other = ReleaseBytes(300000, 2);
  const size_t cut = body.size() * 6 / 10;
  const std::string date = HttpDateOf(kServerSeconds);
  const std::string length = std::to_string(body.size());
  const std::string range =
      "bytes " + std::to_string(cut) + "-" + std::to_string(body.size() - 1) + "/" + length;
  const auto partial = [&](const std::string& from, const std::string& contentRange) {
    return Script().Send(HttpResponse(
        206,
        {{"Content-Length", std::to_string(from.size() - cut)}, {"Content-Range", contentRange}},
        from.substr(cut)));
  };
  const Script whole = Script().Send(HttpResponse(200, {{"Content-Length", length}}, body));
  struct Case {
    const char* name;
    time_t published;             // the HEAD's time this run
    std::vector<Script> answers;  // to the GETs of the program, in order
    std::vector<bool> ranged;     // which of them asked for a range
    bool installs;
    std::string keptWith;  // the record's signature, if not the release's
  };
  const Case cases[] = {
      {"the rest", kServerSeconds, {partial(body, range)}, {true}, true, ""},
      {"kept with another signature of the same bytes",
       kServerSeconds,
       {whole},
       {false},
       true,
       SignData(key, body, true, MinisignComment(true, 1))},
      {"the release changed since", kServerSeconds + 60, {whole}, {false}, true, ""},
      {"ranges ignored (200)", kServerSeconds, {whole}, {true}, true, ""},
      {"no such range (416)",
       kServerSeconds,
       {Script().Send(HttpResponse(416, {{"Content-Range", "bytes */" + length}})), whole},
       {true, false},
       true,
       ""},
      {"another range",
       kServerSeconds,
       {partial(body, "bytes 0-" + std::to_string(body.size() - 1) + "/" + length), whole},
       {true, false},
       true,
       ""},
      {"If-Range ignored, a range of another file",
       kServerSeconds,
       {partial(other, range), whole},
       {true, false},
       true,
       ""},
      {"If-Range ignored, and the whole is another file too",
       kServerSeconds,
       {partial(other, range),
        Script().Send(HttpResponse(200, {{"Content-Length", length}}, other))},
       {true, false},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 120);
    const std::string signature = SignData(key, body);
    // The GETs of the program take the case's answers in turn.
    server.server.Route("HEAD", "/pimzu.exe",
                        Script().Send(HttpResponse(200, {{"Last-Modified", HttpDateOf(c.published)},
                                                         {"Content-Length", length}})));
    server.server.Route("GET", "/pimzu.exe.minisig",
                        Script().Send(HttpResponse(200, {}, signature)));
    for (const Script& answer : c.answers) server.server.Add(answer);
    WriteFile(fresh.dir / "downtemp.part", body.substr(0, cut));
    WriteFile(fresh.dir / "downtemp.part.txt",
              RecordText({server.url, date, static_cast<int64_t>(body.size()), UtcSecondsNow(),
                          c.keptWith.empty() ? signature : c.keptWith}));
    const size_t boxesBefore = watcher.boxes().size();
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust),
              c.installs ? kUpdateCurrent : kUpdateKeptOld);
    EXPECT_TRUE(ReadFile(fresh.local) == (c.installs ? body : std::string("old")));
    const auto gets = ProgramGets(server);
    ASSERT_EQ(gets.size(), c.ranged.size());
    for (size_t i = 0; i < gets.size(); ++i) {
      EXPECT_EQ(gets[i].find("\r\nRange: bytes=" + std::to_string(cut) + "-\r\nIf-Range: " + date +
                             "\r\n") != std::string::npos,
                c.ranged[i])
          << gets[i];
    }
    EXPECT_EQ(watcher.boxes().size() - boxesBefore, c.installs ? 0u : 1u);
    for (const char* name : {"downtemp.part", "downtemp.part.txt", "downtemp.tmp"}) {
      EXPECT_FALSE(FileExists(fresh.dir / name)) << name;
    }
  }
}

// Kept bytes wait for a request that comes to something: a signature that
// cannot be had this time, or a request for the rest closed before any
// answer, leaves them as they were, with their record, for the run after.
TEST_F(UpdateFileTest, KeptBytesOutlastARunThatGotNoAnswer) {
  const std::string body = ReleaseBytes(200000, 1);
  const size_t cut = 120000;
  const std::string signature = SignData(key, body);
  for (const bool signatureAnswers : {false, true}) {
    SCOPED_TRACE(signatureAnswers ? "the request for the rest closed unanswered"
                                  : "no signature this time");
    UpdateServer server;
    Install fresh;
    fresh.PutOld("old", kServerSeconds - 60);
    server.Publish(body, kServerSeconds, signature);
    if (!signatureAnswers) server.server.Route("GET", "/pimzu.exe.minisig", Script().Close());
    server.server.Route("GET", "/pimzu.exe", Script().Close());
    WriteFile(fresh.dir / "downtemp.part", body.substr(0, cut));
    const std::string record =
        RecordText({server.url, HttpDateOf(kServerSeconds), static_cast<int64_t>(body.size()),
                    UtcSecondsNow() - 60, signature});
    WriteFile(fresh.dir / "downtemp.part.txt", record);
    EXPECT_EQ(UpdateFile(server.url, fresh.local, "", trust), kUpdateKeptOld);
    EXPECT_TRUE(ReadFile(fresh.dir / "downtemp.part") == body.substr(0, cut));
    EXPECT_EQ(ReadFile(fresh.dir / "downtemp.part.txt"), record) << "its first age, too";
    EXPECT_FALSE(FileExists(fresh.temp));
  }
}

}  // namespace
}  // namespace pimzu::test
