#include "update/UpdateFileU.h"

#include <functional>
#include <memory>
#include <optional>

#include "base/AppEnd.h"
#include "base/Clock.h"
#include "base/DirUnit.h"
#include "base/RunLog.h"
#include "files/DownloadFileU.h"
#include "files/FileOpsU.h"
#include "ui/DownTransferU.h"
#include "ui/FormDownFileU.h"
#include "ui/GuiFrontEndU.h"
#include "ui/MsgBoxU.h"
#include "update/Elevation.h"
#include "update/FileMTimeU.h"
#include "update/KeptDownloadU.h"
#include "update/TrustedCommentU.h"
#include "update/UpdateLockU.h"
#include "update/VerifySignatureU.h"
#include "web/CallAspU.h"
#include "web/GetUrlModiTimeU.h"

namespace pimzu {
namespace {

constexpr char kTempName[] = "downtemp.tmp";
// What a download cut short leaves for a later run: its bytes, and their
// record (written under a name of its own first).
constexpr char kKeptName[] = "downtemp.part";
constexpr char kKeptRecordName[] = "downtemp.part.txt";
constexpr char kKeptRecordTempName[] = "downtemp.rec";
constexpr char kSignatureTempName[] = "downtemp.sig";
constexpr char kLockName[] = "downtemp.lock";
// In the staging folder: the release the user declined today.
constexpr char kDeclinedName[] = "declined";
// The verified signature of the installed copy, kept beside it.
constexpr char kKeptSignatureSuffix[] = ".minisig";
constexpr char kInUse[] = "本地文件占用中因此无法更新，请退出程序后再试";
constexpr char kBadSignature[] = "下载的更新文件未通过签名校验，已放弃更新";
constexpr size_t kMaxSignatureBytes = 4096;
constexpr size_t kMaxRecordBytes = kMaxSignatureBytes + 4096;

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

// The text of a signature, if it is a well-formed one of the key's.
std::optional<SignedRelease> ParsedRelease(std::string text, const TrustRules& Trust) {
  auto signature = TSignature::Parse(text, Trust.publicKey, Trust.allowLegacy);
  if (!signature) return std::nullopt;
  return SignedRelease{std::move(text), std::move(*signature)};
}

// The signature published beside the file, if a well-formed one came.
std::optional<SignedRelease> FetchedSignature(TPageFetch& fetch, const TrustRules& Trust) {
  std::string text;
  if (!fetch.Finish(text)) return std::nullopt;
  return ParsedRelease(std::move(text), Trust);
}

// The download is bounded, and the signature takes its bytes as they land,
// on a thread of its own.
void FollowWithSignature(TDownloadFile& download, std::optional<SignedRelease>& release,
                         const UpdateLimits& Limits) {
  download.Bound(Limits.downloadMaxBytes, Limits.downloadReserveBytes);
  const auto check = [&release](std::string_view bytes) { release->signature.Update(bytes); };
  download.Follow(release ? std::function<void(std::string_view)>(check) : nullptr);
}

// What was checked is what the file holds: it is this run's alone, and the
// change time shows any write to it since its last one.
bool MatchesSignature(TDownloadFile& download, std::optional<SignedRelease>& release) {
  return !release || (download.FinishFollowing() && download.UnchangedSinceWritten() &&
                      release->signature.FileVerifies());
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

// A small file (the signature kept beside the copy or a staged one, the
// declined release): written in full under a name of its own, then renamed
// into place.
bool KeepTextAs(const std::string& text, const std::string& kept) {
  TDownloadFile file(ExtractFilePath(kept) + kSignatureTempName);
  std::string error;
  return file.Create(error) && file.Write(text) && file.Seal(kept, 0644) && file.MoveTo(kept);
}

// What came of putting a verified download in the copy's place: why not,
// and whether it is the copy that is in the way (read-only, or in use).
struct Installation {
  bool done = false;
  std::string why;
  bool copyInTheWay = false;
};

// The new copy is made whole, dated and sealed before it takes the old one's
// place, so there is never a moment without a whole copy. Told to end before
// the rename (the syncs may take a while), the old copy stays, and the
// download goes with the run.
Installation Install(TDownloadFile& download, const std::string& LocalFile, FileTime serverTime,
                     const std::optional<SignedRelease>& release) {
  // A read-only copy is one the user protects: it is not replaced, and the
  // verified download stays beside it.
  if (FileExists(LocalFile) && IsReadOnly(LocalFile)) {
    download.Keep();
    return {false, "the copy is read-only; the verified download stays beside it", true};
  }
  if (!download.Stamp(serverTime)) return {false, "the download cannot be dated", false};
  if (!download.Seal(LocalFile, 0755)) {
    return {false, "the download cannot be made ready to take the copy's place", true};
  }
  if (AppEndRequested()) return {false, "told to end before the replacement", false};
  if (!download.StillOurs()) return {false, "the download was replaced under its name", false};
  // Kept first: the copy in place is never newer than the signature kept for it.
  if (release && !KeepTextAs(release->text, LocalFile + kKeptSignatureSuffix)) {
    return {false, "the signature cannot be kept beside the copy", false};
  }
  if (!download.MoveTo(LocalFile)) {
    if (AppEndRequested()) return {false, "told to end before the replacement", false};
    download.Keep();
    return {false, "the copy cannot be replaced (in use?); the download stays", true};
  }
  LogLine("installed the new copy" +
          (release ? ", signed \"" + release->signature.TrustedComment() + "\"" : std::string()));
  return {true, "", false};
}

// Of one lock's states: whether the run goes on to update (nothing), or what
// it ends with.
std::optional<UpdateOutcome> AfterTheLock(const TUpdateLock& lock, const std::string& lockPath,
                                          const std::string& LocalFile, FileTime serverTime,
                                          UpdateOutcome outcome) {
  switch (lock.state()) {
    case TUpdateLock::State::Held:
      return std::nullopt;
    case TUpdateLock::State::HeldAfterWait:
      LogLine("waited for another run of the updater, which held the lock");
      if (!FileExists(LocalFile)) return kUpdateNoCopy;
      return IsCurrent(LocalFile, serverTime) ? kUpdateCurrent : kUpdateKeptOld;
    case TUpdateLock::State::StillBusy:
      return NotUpdated(outcome, "another run of the updater still held the lock");
    default:
      return NotUpdated(outcome, "the update lock " + lockPath + " cannot be taken");
  }
}

// The release's signature, judged before anything is shown of the download:
// nothing when the build checks none; an error text when the update ends here.
struct JudgedRelease {
  std::optional<SignedRelease> release;
  std::string refusal;
  bool refusedBySigner = false;
};

JudgedRelease JudgeRelease(TPageFetch& fetch, const std::string& LocalFile,
                           const TrustRules& Trust) {
  JudgedRelease judged;
  judged.release = FetchedSignature(fetch, Trust);
  if (!judged.release) {
    judged.refusal = "no well-formed signature could be had";
  } else if (const std::string why = WhyNotIntended(*judged.release, LocalFile, Trust);
             !why.empty()) {
    judged.refusal = "the signature is refused: " + why;
    judged.refusedBySigner = true;
  }
  return judged;
}

// What came of downloading a release: why not (empty: it is whole and matches
// its signature), and whether the signature refused it.
struct Downloaded {
  std::string why;
  bool refusedBySigner = false;
};

// Kept bytes taken up as this run's download: their record, and how many
// there were.
struct TakenUp {
  KeptRecord record;
  int64_t size = 0;
};

// Bytes an earlier run kept of this release, taken up as the download: the
// kept file becomes the download (renamed to its name, opened as the
// download file is), and its record is read once and goes. Nothing, with
// whatever was kept removed, when they are no start for this run.
std::optional<TakenUp> TakeUpKept(const std::string& dir, const std::string& URL,
                                  const std::string& lastModified,
                                  std::unique_ptr<TDownloadFile>& download,
                                  const UpdateLimits& Limits) {
  const std::string keptPath = dir + kKeptName;
  const auto text = ReadSmallFile(dir + kKeptRecordName, kMaxRecordBytes);
  std::string error;
  RemoveEntry(dir + kKeptRecordName, error);
  const auto record = text ? ParseRecord(*text) : std::nullopt;
  if (!record) {
    if (RemoveEntry(keptPath, error) && text) LogLine("kept bytes with no record they match went");
    return std::nullopt;
  }
  auto kept = std::make_unique<TDownloadFile>(keptPath);
  kept->Bound(Limits.downloadMaxBytes, Limits.downloadReserveBytes);
  if (!kept->OpenKept(error)) {
    RemoveEntry(keptPath, error);
    LogLine("the kept bytes went: " + error);
    return std::nullopt;
  }
  // The object removes them as it goes.
  const std::string why = WhyNotResumed(*record, kept->Size(), URL, lastModified, UtcSecondsNow(),
                                        Limits.downloadMaxBytes);
  if (!why.empty()) {
    LogLine("the kept bytes went: " + why);
    return std::nullopt;
  }
  if (!kept->RenameTo(download->Path())) return std::nullopt;
  const int64_t size = kept->Size();
  LogLine("kept from an earlier run: " + std::to_string(size) + " of " +
          std::to_string(record->length) + " bytes of this release");
  download = std::move(kept);
  return TakenUp{*record, size};
}

// Keeps what download holds as the part record describes, for a later run:
// the record first, so that no kept bytes are ever without one.
bool KeepPart(TDownloadFile& download, const KeptRecord& record) {
  const std::string dir = ExtractFilePath(download.Path());
  const int64_t held = download.Size();
  if (record.lastModified.empty() || held <= 0 || held >= record.length) return false;
  TDownloadFile text(dir + kKeptRecordTempName);
  std::string error;
  if (!text.Create(error) || !text.Write(RecordText(record)) ||
      !text.RenameTo(dir + kKeptRecordName)) {
    return false;
  }
  if (!download.RenameTo(dir + kKeptName)) return false;
  text.Keep();
  download.Keep();
  LogLine("kept " + std::to_string(held) + " of " + std::to_string(record.length) +
          " bytes of the release for a later run");
  return true;
}

// A download cut short (the connection, the idle limit, the user's cancel,
// the end asked for) keeps what it holds of the release, for a later run to
// go on from. A request for the rest that came to nothing leaves the bytes
// taken up as they were, with their first record (and its age).
void KeepForALaterRun(TDownloadFile& download, const TDownTransfer* transfer,
                      const std::string& URL, const std::string& lastModified,
                      const std::string& signature, const std::optional<TakenUp>& taken) {
  const int status = transfer ? transfer->HttpCli.StatusCode() : 0;
  const bool answered = transfer && !transfer->HttpCli.WriteFailed() &&
                        (status == 200 || (status == 206 && transfer->Resumed()));
  if (answered) {
    KeepPart(download, {URL, lastModified, transfer->Length(), UtcSecondsNow(), signature});
  } else if (taken && download.Size() == taken->size) {
    KeepPart(download, taken->record);
  }
}

// Downloads URL into download, verified. The signature and the download go
// out together, and the windows are made ready while both are on their way:
// the dialog comes up on the transfer as it stands once the signature is
// accepted, and the signature's hash takes the bytes that came before it
// from the file. A refused signature ends the transfer, and the caller's
// download goes before anything is shown. Bytes an earlier run kept of this
// release (lastModified: the server's, as sent) wait for the signature:
// only the one they were kept with earns a request for the rest. release,
// the caller's, outlives the download, whose follower feeds its hash.
Downloaded DownloadSigned(const std::string& URL, const std::string& LocalFile,
                          std::unique_ptr<TDownloadFile>& download, const std::string& Caption,
                          const TrustRules& Trust, const UpdateLimits& Limits,
                          const std::string& lastModified, std::optional<SignedRelease>& release) {
  std::optional<TakenUp> kept;
  if (!Trust.publicKey.empty()) {
    kept = TakeUpKept(ExtractFilePath(download->Path()), URL, lastModified, download, Limits);
  }
  download->Bound(Limits.downloadMaxBytes, Limits.downloadReserveBytes);
  std::optional<TDownTransfer> transfer;
  // A file that cannot be made here is left to the dialog, which says why.
  std::string unmade;
  const auto startWhole = [&] {
    transfer.emplace(*download, Limits.downloadIdleMs);
    transfer->Start(URL, unmade);
  };
  if (!kept) {
    download->Follow(nullptr);
    startWhole();
  }
  std::optional<TPageFetch> signature;
  if (!Trust.publicKey.empty()) {
    signature.emplace(
        URL + ".minisig", Limits.signatureIdleSecs,
        PageLimits{.maxBytes = kMaxSignatureBytes, .deadlineMs = Limits.signatureDeadlineMs});
  }
  PrepareGuiFrontEnd();
  if (signature) {
    JudgedRelease judged = JudgeRelease(*signature, LocalFile, Trust);
    if (!judged.refusal.empty()) {
      if (transfer) transfer->HttpCli.Abort();
      // A signature that could not be had this time refuses nothing.
      if (!judged.refusedBySigner) {
        KeepForALaterRun(*download, nullptr, URL, lastModified, "", kept);
      }
      return {judged.refusal, judged.refusedBySigner};
    }
    release = std::move(judged.release);
    const auto check = [&release](std::string_view bytes) { release->signature.Update(bytes); };
    if (kept && kept->record.signature != release->text) {
      LogLine("the kept bytes went: they were kept with another signature");
      kept.reset();
      // A file of its own: the kept one goes with its object.
      download = std::make_unique<TDownloadFile>(download->Path());
      FollowWithSignature(*download, release, Limits);
      startWhole();
    } else if (kept) {
      download->Consume(check);
      transfer.emplace(*download, Limits.downloadIdleMs);
      transfer->VerifiesResumed = [&] { return MatchesSignature(*download, release); };
      // A fresh hash for the whole file.
      transfer->OnRestart = [&, check] {
        if (auto fresh = ParsedRelease(release->text, Trust)) {
          release->signature = std::move(fresh->signature);
        }
        download->Consume(check);
      };
      LogLine("asking for the rest of the kept bytes");
      transfer->StartResumed(URL, kept->record.length, kept->record.lastModified);
    } else if (transfer->Started()) {
      download->Consume(check);
    } else {
      download->Follow(check);
    }
  }
  if (const int result = DownFile(URL, *download, Caption, "", Limits.downloadIdleMs, &*transfer);
      result != 1) {
    if (release) KeepForALaterRun(*download, &*transfer, URL, lastModified, release->text, kept);
    return {result == 2 ? "the download was cancelled, or no window could be shown"
                        : "the download failed"};
  }
  // A resumed file that came whole has been checked already, and only once
  // can be.
  if (!transfer->Verified() && !MatchesSignature(*download, release)) {
    return {"the download does not match its signature", true};
  }
  return {};
}

// DownloadSigned; where it fails, the download goes before the box that
// says a signature refused it. Why not, or empty.
std::string DownloadOrSay(const std::string& URL, const std::string& LocalFile,
                          std::unique_ptr<TDownloadFile>& download, const std::string& Caption,
                          const TrustRules& Trust, const UpdateLimits& Limits,
                          const std::string& lastModified, std::optional<SignedRelease>& release) {
  const Downloaded got =
      DownloadSigned(URL, LocalFile, download, Caption, Trust, Limits, lastModified, release);
  if (got.why.empty()) return "";
  download.reset();
  if (got.refusedBySigner) ShowInfoBox(kBadSignature);
  return got.why;
}

// A release the user declined to let replace the copy (at the system's
// prompt) is not asked about again that day: the server's time of the
// release and the local date, in the staging folder.
std::string DeclinedLine(FileTime serverTime) {
  return std::to_string(Ticks(serverTime)) + " " + LocalDateText() + "\n";
}

bool DeclinedToday(const std::string& staging, FileTime serverTime) {
  const auto text = ReadSmallFile(staging + kDeclinedName, 256);
  return text && *text == DeclinedLine(serverTime);
}

// The staged files go whichever way the apply step ends.
class StagedFiles {
 public:
  explicit StagedFiles(StagedRelease staged) : staged_(std::move(staged)) {}
  ~StagedFiles() {
    std::string error;
    RemoveEntry(staged_.file, error);
    RemoveEntry(staged_.signature, error);
  }
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  const StagedRelease& release() const { return staged_; }

 private:
  StagedRelease staged_;
};

// The copy's folder is not this user's to write: the release is downloaded
// and verified into the user's staging folder, dated with the server's time,
// and handed to the elevated step, which checks it all again on a copy of
// its own. The user's runs exclude each other with the staging folder's lock.
UpdateOutcome UpdateThroughStaging(const std::string& URL, const std::string& LocalFile,
                                   const std::string& Caption, const TrustRules& Trust,
                                   const UpdateLimits& Limits, const Elevation& elevation,
                                   FileTime serverTime, const std::string& lastModified,
                                   UpdateOutcome outcome) {
  // Nothing would vouch for what the elevated step installs for every user.
  if (Trust.publicKey.empty()) {
    return NotUpdated(outcome,
                      "the copy's folder is not this user's to write, and an unsigned "
                      "build does not ask for elevation");
  }
  const std::string staging = elevation.stagingFolder ? elevation.stagingFolder() : "";
  if (staging.empty()) {
    return NotUpdated(outcome,
                      "the copy's folder is not this user's to write, and no staging "
                      "folder can be made");
  }
  LogLine("the copy's folder is not this user's to write: staging in " + staging);
  const TUpdateLock lock(staging + kLockName, Limits.lockWaitMs);
  if (auto ended = AfterTheLock(lock, staging + kLockName, LocalFile, serverTime, outcome)) {
    return *ended;
  }
  if (DeclinedToday(staging, serverTime)) {
    return NotUpdated(outcome, "the user declined this release's replacement today");
  }
  const std::string tempFile = staging + kTempName;
  if (!FolderKeepsTime(tempFile, serverTime)) {
    return NotUpdated(outcome, "the staging folder cannot keep the server's time");
  }
  // Made before the download, whose follower feeds its hash.
  std::optional<SignedRelease> release;
  // Closed before the elevated step, which must open the staged file.
  auto download = std::make_unique<TDownloadFile>(tempFile);
  if (const std::string why =
          DownloadOrSay(URL, LocalFile, download, Caption, Trust, Limits, lastModified, release);
      !why.empty()) {
    return NotUpdated(outcome, why);
  }
  const StagedFiles staged({staging + kStagedName, staging + kStagedName + kKeptSignatureSuffix});
  const bool movedToStage = download->Stamp(serverTime) && download->MoveTo(staged.release().file);
  download.reset();
  if (!movedToStage || !KeepTextAs(release->text, staged.release().signature)) {
    return NotUpdated(outcome, "the verified download cannot be staged");
  }
  if (AppEndRequested()) return NotUpdated(outcome, "told to end before the replacement");
  switch (elevation.apply(staged.release())) {
    case ApplyAnswer::kApplied:
      break;
    case ApplyAnswer::kDeclined:
      KeepTextAs(DeclinedLine(serverTime), staging + kDeclinedName);
      return NotUpdated(outcome, "the elevated replacement was declined");
    default:
      return NotUpdated(outcome, "the elevated replacement did not replace the copy");
  }
  // The elevated step's word is not taken for it: the copy must show the time.
  if (!IsCurrent(LocalFile, serverTime)) {
    return NotUpdated(outcome, "the elevated step ended, but the copy is not the new one");
  }
  LogLine("installed the new copy through the elevated step");
  return kUpdateCurrent;
}

}  // namespace

bool SameFileTime(FileTime A, FileTime B) {
  return A.Low == B.Low && A.High == B.High;
}

UpdateOutcome UpdateFile(const std::string& URL, const std::string& LocalFile,
                         const std::string& Caption, const TrustRules& Trust,
                         const UpdateLimits& Limits, const Elevation& elevation,
                         TUrlTimeQuery* asked) {
  const UpdateOutcome outcome = FileExists(LocalFile) ? kUpdateKeptOld : kUpdateNoCopy;
  FileTime serverTime;
  std::optional<TUrlTimeQuery> ownQuery;
  TUrlTimeQuery& query =
      asked ? *asked : ownQuery.emplace(URL, Limits.headIdleMs, Limits.headDeadlineMs);
  if (!query.Finish(serverTime)) {
    return NotUpdated(outcome, "the server's time of the program could not be had");
  }
  // As the server sent it: kept bytes are taken up only for the same one.
  const std::string lastModified = query.LastModified();
  FileTime localTime;
  if (outcome == kUpdateKeptOld) GetFileMTime(LocalFile, localTime);
  LogLine("the server's time " + TimeText(serverTime) + ", the copy's " +
          (outcome == kUpdateKeptOld ? TimeText(localTime) : "none: there is no copy"));
  if (outcome == kUpdateKeptOld && SameFileTime(localTime, serverTime)) {
    // Nothing is due: bytes kept of a release are of no more use.
    std::string error;
    for (const char* name : {kKeptName, kKeptRecordName}) {
      RemoveEntry(ExtractFilePath(LocalFile) + name, error);
    }
    return kUpdateCurrent;
  }

  const std::string dir = ExtractFilePath(LocalFile);
  if (elevation.mayCreateIn && !elevation.mayCreateIn(dir)) {
    return UpdateThroughStaging(URL, LocalFile, Caption, Trust, Limits, elevation, serverTime,
                                lastModified, outcome);
  }
  // One updater at a time downloads and replaces. Another one waits for it,
  // then goes on with the copy as it left it; a lock that cannot be had at
  // all means no update.
  const TUpdateLock lock(dir + kLockName, Limits.lockWaitMs);
  if (auto ended = AfterTheLock(lock, dir + kLockName, LocalFile, serverTime, outcome)) {
    return *ended;
  }
  const std::string tempFile = dir + kTempName;
  if (!FolderKeepsTime(tempFile, serverTime)) {
    return NotUpdated(outcome, "the folder cannot keep the server's time");
  }
  // Made before the download, whose follower feeds its hash.
  std::optional<SignedRelease> release;
  auto download = std::make_unique<TDownloadFile>(tempFile);
  if (const std::string why =
          DownloadOrSay(URL, LocalFile, download, Caption, Trust, Limits, lastModified, release);
      !why.empty()) {
    return NotUpdated(outcome, why);
  }
  const Installation installed = Install(*download, LocalFile, serverTime, release);
  if (!installed.done) {
    if (installed.copyInTheWay) ShowInfoBox(kInUse);
    return NotUpdated(outcome, installed.why);
  }
  return kUpdateCurrent;
}

int ApplyStagedRelease(const StagedRelease& staged, const std::string& LocalFile,
                       const TrustRules& Trust, const UpdateLimits& Limits) {
  // A staged path that leads to a share would log in to its server as
  // whoever elevated.
  const auto staging = HoldStagingFolder(staged);
  if (!staging) return kApplyNotHere;
  const std::string dir = ExtractFilePath(LocalFile);
  const TUpdateLock lock(dir + kLockName, Limits.lockWaitMs);
  if (lock.state() != TUpdateLock::State::Held &&
      lock.state() != TUpdateLock::State::HeldAfterWait) {
    return kApplyFailed;
  }
  // An unsigned build installs nothing for every user.
  if (Trust.publicKey.empty()) return kApplyRefused;
  const auto text = ReadSmallFile(staged.signature, kMaxSignatureBytes);
  std::optional<SignedRelease> release = text ? ParsedRelease(*text, Trust) : std::nullopt;
  if (!release || !WhyNotIntended(*release, LocalFile, Trust).empty()) return kApplyRefused;
  // The staged bytes are the user's, and may have changed since they were
  // checked: they are copied into a file of this step's own, and it is that
  // copy the signature must match.
  TDownloadFile download(dir + kTempName);
  FollowWithSignature(download, release, Limits);
  std::string error;
  if (!download.Create(error)) return kApplyFailed;
  FileTime serverTime;
  if (!ReadRegularFile(staged.file, Limits.downloadMaxBytes, serverTime,
                       [&download](std::string_view block) {
                         return !AppEndRequested() && download.Write(block);
                       })) {
    return kApplyFailed;
  }
  if (!MatchesSignature(download, release)) return kApplyRefused;
  return Install(download, LocalFile, serverTime, release).done ? kApplyDone : kApplyFailed;
}

}  // namespace pimzu
