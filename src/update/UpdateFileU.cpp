#include "update/UpdateFileU.h"

#include <functional>
#include <optional>

#include "base/AppEnd.h"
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
// signature of a kind the build does not take.
bool IntendedForTheCopy(const SignedRelease& release, const std::string& LocalFile,
                        const TrustRules& Trust) {
  return release.signature.CommentVerifies() && release.signature.KindAccepted() &&
         MayReplace(ReadTrustedComment(release.signature.TrustedComment()),
                    InstalledRelease(LocalFile, Trust.publicKey),
                    LocalFile.substr(ExtractFilePath(LocalFile).size()), Trust.oldestTimestamp);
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
  if (!GetUrlModiTime(URL, serverTime, Limits.headIdleMs, Limits.headDeadlineMs)) return outcome;
  if (outcome == kUpdateKeptOld && IsCurrent(LocalFile, serverTime)) return kUpdateCurrent;

  // One updater at a time downloads and replaces. Another one waits for it,
  // then goes on with the copy as it left it; a lock that cannot be had at
  // all means no update.
  const std::string dir = ExtractFilePath(LocalFile);
  const TUpdateLock lock(dir + kLockName, Limits.lockWaitMs);
  switch (lock.state()) {
    case TUpdateLock::State::Held:
      break;
    case TUpdateLock::State::HeldAfterWait:
      if (!FileExists(LocalFile)) return kUpdateNoCopy;
      return IsCurrent(LocalFile, serverTime) ? kUpdateCurrent : kUpdateKeptOld;
    default:
      return outcome;
  }
  const std::string tempFile = dir + kTempName;
  if (!FolderKeepsTime(tempFile, serverTime)) return outcome;

  std::optional<SignedRelease> release;
  if (!Trust.publicKey.empty()) {
    release = FetchSignature(URL, Trust, Limits);
    if (!release) return outcome;
    if (!IntendedForTheCopy(*release, LocalFile, Trust)) {
      ShowInfoBox(kBadSignature);
      return outcome;
    }
  }

  // The signature takes the bytes as they land, on a thread of its own, and
  // their write-back starts at once too.
  TDownloadFile download(tempFile);
  download.Bound(Limits.downloadMaxBytes, Limits.downloadReserveBytes);
  const auto check = [&release](std::string_view bytes) { release->signature.Update(bytes); };
  download.Follow(release ? std::function<void(std::string_view)>(check) : nullptr);
  if (DownFile(URL, download, Caption, "", Limits.downloadIdleMs) != 1) return outcome;
  if (release) {
    // What was checked is what the file holds: it is this run's alone, and
    // the change time shows any write to it since the download's last one.
    if (!download.FinishFollowing() || !download.UnchangedSinceWritten() ||
        !release->signature.FileVerifies()) {
      ShowInfoBox(kBadSignature);
      return outcome;
    }
  }

  // A read-only copy is one the user protects: it is not replaced, and the
  // verified download stays beside it.
  if (FileExists(LocalFile) && IsReadOnly(LocalFile)) {
    download.Keep();
    ShowInfoBox(kInUse);
    return outcome;
  }
  // The new copy is made whole, dated and sealed before it takes the old
  // one's place, so there is never a moment without a whole copy. Told to
  // end before the rename (the syncs may take a while), the old copy stays,
  // and the download goes with the run.
  if (!download.Stamp(serverTime)) return outcome;
  if (!download.Seal(LocalFile, 0755)) {
    ShowInfoBox(kInUse);
    return outcome;
  }
  if (AppEndRequested() || !download.StillOurs()) return outcome;
  // Kept first: the copy in place is never newer than the signature kept for it.
  if (release && !KeepSignature(release->text, LocalFile)) return outcome;
  if (!download.MoveTo(LocalFile)) {
    if (AppEndRequested()) return outcome;
    download.Keep();
    ShowInfoBox(kInUse);
    return outcome;
  }
  return kUpdateCurrent;
}

}  // namespace pimzu
