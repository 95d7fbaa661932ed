#include "update/UpdateFileU.h"

#include <functional>
#include <optional>

#include "base/AppEnd.h"
#include "base/RunLog.h"
#include "launcher/DirUnit.h"
#include "ui/FormDownFileU.h"
#include "ui/MsgBoxU.h"
#include "update/DownloadFileU.h"
#include "update/FileMTimeU.h"
#include "update/FileOpsU.h"
#include "update/TrustedCommentU.h"
#include "update/UpdateLockU.h"
#include "update/VerifySignatureU.h"
#include "web/CallAspU.h"
#include "web/GetUrlModiTimeU.h"

namespace pimzu {
namespace {

constexpr char kTempName[] = "downtemp.tmp";
constexpr char kSignatureTempName[] = "downtemp.sig";
constexpr char kLockName[] = "downtemp.lock";
// The verified signature of the installed copy, kept beside it.
constexpr char kKeptSignatureSuffix[] = ".minisig";
constexpr char kInUse[] = "本地文件占用中因此无法更新，请退出程序后再试";
constexpr char kBadSignature[] = "下载的更新文件未通过签名校验，已放弃更新";
constexpr size_t kMaxSignatureBytes = 4096;

struct SignedRelease {
  std::string text;
  TSignature signature;
};

bool IsCurrent(const std::string& LocalFile, FileTime serverTime) {
  // An unreadable local copy keeps zero, which no server time equals.
  FileTime localTime;
  GetFileMTime(LocalFile, localTime);
  return SameFileTime(localTime, serverTime);
}

// The signature published beside the file, if a well-formed one can be had.
std::optional<SignedRelease> FetchSignature(const std::string& URL, const TrustRules& Trust,
                                            const UpdateLimits& Limits) {
  std::string text;
  if (!CallAsp(URL + ".minisig", text, Limits.signatureIdleSecs,
               {.maxBytes = kMaxSignatureBytes, .deadlineMs = Limits.signatureDeadlineMs})) {
    return std::nullopt;
  }
  auto signature = TSignature::Parse(text, Trust.publicKey, Trust.allowLegacy);
  if (!signature) return std::nullopt;
  return SignedRelease{std::move(text), std::move(*signature)};
}

// What the installed copy's kept signature says of it; nothing when none is
// kept, or when it is not one the key made (its kind does not matter: only
// its trusted comment is believed).
std::optional<TrustedFields> InstalledRelease(const std::string& LocalFile,
                                              const std::string& PublicKey) {
  const auto text = ReadSmallFile(LocalFile + kKeptSignatureSuffix, kMaxSignatureBytes);
  if (!text) return std::nullopt;
  const auto signature = TSignature::Parse(*text, PublicKey);
  if (!signature || !signature->CommentVerifies()) return std::nullopt;
  return ReadTrustedComment(signature->TrustedComment());
}

// Only the publisher's newest intent for this file installs: an older
// release, or another file the same key signed, is refused, and so is a
// signature of a kind the build does not take. Why not, for the run log;
// empty when it may.
std::string WhyNotIntended(const SignedRelease& release, const std::string& LocalFile,
                           const TrustRules& Trust) {
  const TSignature& signature = release.signature;
  if (!signature.CommentVerifies()) return "not made by the key this build trusts";
  if (!signature.KindAccepted()) return "a kind of signature this build does not take";
  const auto installed = InstalledRelease(LocalFile, Trust.publicKey);
  if (!MayReplace(ReadTrustedComment(signature.TrustedComment()), installed,
                  LocalFile.substr(ExtractFilePath(LocalFile).size()), Trust.oldestTimestamp)) {
    std::string kept = "none";
    if (installed && installed->timestamp)
      kept = "timestamp " + std::to_string(*installed->timestamp);
    return "not a release this copy may take (it says \"" + signature.TrustedComment() +
           "\"; installed: " + kept + "; oldest taken: " + std::to_string(Trust.oldestTimestamp) +
           ")";
  }
  return "";
}

// The copy stays as it is, and the log says why.
UpdateOutcome NotUpdated(UpdateOutcome outcome, const std::string& why) {
  LogLine("not updated: " + why);
  return outcome;
}

std::string TimeText(FileTime time) {
  if (Ticks(time) == 0) return "unknown";
  return UtcText(UnixSecondsOf(time));
}

// A server time the folder's file system cannot keep would have every run
// download again. A folder where nothing can be made says so itself, when
// the download is made there.
bool FolderKeepsTime(const std::string& tempFile, FileTime time) {
  TDownloadFile probe(tempFile);
  std::string error;
  return !probe.Create(error) || probe.Stamp(time);
}

bool KeepSignature(const std::string& text, const std::string& LocalFile) {
  const std::string kept = LocalFile + kKeptSignatureSuffix;
  TDownloadFile file(ExtractFilePath(LocalFile) + kSignatureTempName);
  std::string error;
  return file.Create(error) && file.Write(text) && file.Seal(kept, 0644) && file.MoveTo(kept);
}

}  // namespace

bool SameFileTime(FileTime A, FileTime B) {
  return A.Low == B.Low && A.High == B.High;
}

UpdateOutcome UpdateFile(const std::string& URL, const std::string& LocalFile,
                         const std::string& Caption, const TrustRules& Trust,
                         const UpdateLimits& Limits) {
  const UpdateOutcome outcome = FileExists(LocalFile) ? kUpdateKeptOld : kUpdateNoCopy;
  FileTime serverTime;
  if (!GetUrlModiTime(URL, serverTime, Limits.headIdleMs, Limits.headDeadlineMs)) {
    return NotUpdated(outcome, "the server's time of the program could not be had");
  }
  FileTime localTime;
  if (outcome == kUpdateKeptOld) GetFileMTime(LocalFile, localTime);
  LogLine("the server's time " + TimeText(serverTime) + ", the copy's " +
          (outcome == kUpdateKeptOld ? TimeText(localTime) : "none: there is no copy"));
  if (outcome == kUpdateKeptOld && SameFileTime(localTime, serverTime)) return kUpdateCurrent;

  // One updater at a time downloads and replaces. Another one waits for it,
  // then goes on with the copy as it left it; a lock that cannot be had at
  // all means no update.
  const std::string dir = ExtractFilePath(LocalFile);
  const TUpdateLock lock(dir + kLockName, Limits.lockWaitMs);
  switch (lock.state()) {
    case TUpdateLock::State::Held:
      break;
    case TUpdateLock::State::HeldAfterWait:
      LogLine("waited for another run of the updater, which held the lock");
      if (!FileExists(LocalFile)) return kUpdateNoCopy;
      return IsCurrent(LocalFile, serverTime) ? kUpdateCurrent : kUpdateKeptOld;
    case TUpdateLock::State::StillBusy:
      return NotUpdated(outcome, "another run of the updater still held the lock");
    default:
      return NotUpdated(outcome, "the update lock " + dir + kLockName + " cannot be taken");
  }
  const std::string tempFile = dir + kTempName;
  if (!FolderKeepsTime(tempFile, serverTime)) {
    return NotUpdated(outcome, "the folder cannot keep the server's time");
  }

  std::optional<SignedRelease> release;
  if (!Trust.publicKey.empty()) {
    release = FetchSignature(URL, Trust, Limits);
    if (!release) return NotUpdated(outcome, "no well-formed signature could be had");
    if (const std::string why = WhyNotIntended(*release, LocalFile, Trust); !why.empty()) {
      ShowInfoBox(kBadSignature);
      return NotUpdated(outcome, "the signature is refused: " + why);
    }
  }

  // The signature takes the bytes as they land, on a thread of its own, and
  // their write-back starts at once too.
  TDownloadFile download(tempFile);
  download.Bound(Limits.downloadMaxBytes, Limits.downloadReserveBytes);
  const auto check = [&release](std::string_view bytes) { release->signature.Update(bytes); };
  download.Follow(release ? std::function<void(std::string_view)>(check) : nullptr);
  if (const int got = DownFile(URL, download, Caption, "", Limits.downloadIdleMs); got != 1) {
    return NotUpdated(outcome, got == 2 ? "the download was cancelled, or no window could be shown"
                                        : "the download failed");
  }
  if (release) {
    // What was checked is what the file holds: it is this run's alone, and
    // the change time shows any write to it since the download's last one.
    if (!download.FinishFollowing() || !download.UnchangedSinceWritten() ||
        !release->signature.FileVerifies()) {
      ShowInfoBox(kBadSignature);
      return NotUpdated(outcome, "the download does not match its signature");
    }
  }

  // A read-only copy is one the user protects: it is not replaced, and the
  // verified download stays beside it.
  if (FileExists(LocalFile) && IsReadOnly(LocalFile)) {
    download.Keep();
    ShowInfoBox(kInUse);
    return NotUpdated(outcome, "the copy is read-only; the verified download stays beside it");
  }
  // The new copy is made whole, dated and sealed before it takes the old
  // one's place, so there is never a moment without a whole copy. Told to
  // end before the rename (the syncs may take a while), the old copy stays,
  // and the download goes with the run.
  if (!download.Stamp(serverTime)) return NotUpdated(outcome, "the download cannot be dated");
  if (!download.Seal(LocalFile, 0755)) {
    ShowInfoBox(kInUse);
    return NotUpdated(outcome, "the download cannot be made ready to take the copy's place");
  }
  if (AppEndRequested()) return NotUpdated(outcome, "told to end before the replacement");
  if (!download.StillOurs()) return NotUpdated(outcome, "the download was replaced under its name");
  // Kept first: the copy in place is never newer than the signature kept for it.
  if (release && !KeepSignature(release->text, LocalFile)) {
    return NotUpdated(outcome, "the signature cannot be kept beside the copy");
  }
  if (!download.MoveTo(LocalFile)) {
    if (AppEndRequested()) return NotUpdated(outcome, "told to end before the replacement");
    download.Keep();
    ShowInfoBox(kInUse);
    return NotUpdated(outcome, "the copy cannot be replaced (in use?); the download stays");
  }
  LogLine("installed the new copy" +
          (release ? ", signed \"" + release->signature.TrustedComment() + "\"" : std::string()));
  return kUpdateCurrent;
}

}  // namespace pimzu
