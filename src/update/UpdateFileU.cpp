#include "update/UpdateFileU.h"

#include <unistd.h>

#include "launcher/DirUnit.h"
#include "ui/FormDownFileU.h"
#include "ui/MsgBoxU.h"
#include "update/FileMTimeU.h"
#include "update/FileOpsU.h"
#include "update/VerifySignatureU.h"
#include "web/AppEnd.h"
#include "web/CallAspU.h"
#include "web/GetUrlModiTimeU.h"

namespace pimzu {
namespace {

constexpr char kTempName[] = "downtemp.tmp";
constexpr char kLockName[] = "downtemp.lock";
constexpr char kInUse[] = "本地文件占用中因此无法更新，请退出程序后再试";
constexpr char kBadSignature[] = "下载的更新文件未通过签名校验，已放弃更新";
constexpr int kSignatureIdleSecs = 15;
constexpr size_t kMaxSignatureBytes = 4096;

// The signature published beside the file, if a well-formed one can be had.
bool FetchSignature(const std::string& URL, std::string& signature) {
  return CallAsp(URL + ".minisig", signature, kSignatureIdleSecs) &&
         signature.size() <= kMaxSignatureBytes && SignatureWellFormed(signature);
}

}  // namespace

bool SameFileTime(FileTime A, FileTime B) {
  return A.Low == B.Low && A.High == B.High;
}

UpdateOutcome UpdateFile(const std::string& URL, const std::string& LocalFile,
                         const std::string& Caption, const std::string& PublicKey) {
  const UpdateOutcome outcome = FileExists(LocalFile) ? kUpdateKeptOld : kUpdateNoCopy;
  FileTime serverTime;
  if (!GetUrlModiTime(URL, serverTime)) return outcome;
  if (outcome == kUpdateKeptOld) {
    // An unreadable local copy keeps zero, which no server time equals.
    FileTime localTime;
    GetFileMTime(LocalFile, localTime);
    if (SameFileTime(localTime, serverTime)) return kUpdateCurrent;
  }

  // One updater at a time downloads and replaces; another one that finds the
  // lock held leaves the copy to it and goes on with the copy as it is.
  const FileLock lock(ExtractFilePath(LocalFile) + kLockName);
  if (lock.Busy()) return outcome;

  std::string signature;
  const bool signatureRequired = !PublicKey.empty();
  if (signatureRequired && !FetchSignature(URL, signature)) return outcome;

  const std::string tempFile = ExtractFilePath(LocalFile) + kTempName;
  if (DownFile(URL, tempFile, Caption, "") != 1) return outcome;
  if (signatureRequired && VerifyFile(tempFile, signature, PublicKey) != SignatureCheck::Valid) {
    ShowInfoBox(kBadSignature);
    unlink(tempFile.c_str());
    return outcome;
  }

  // A read-only copy is one the user protects: it is not replaced. The
  // download stays as it is, writable, so the next attempt can remove it.
  if (FileExists(LocalFile) && IsReadOnly(LocalFile)) {
    ShowInfoBox(kInUse);
    return outcome;
  }
  // The new copy is made whole, executable and dated before it takes the
  // old one's place, so there is never a moment without a whole copy.
  // Told to end before the rename (the sync may take a while), the old copy
  // stays; the message is then not shown either.
  SetFileMTime(tempFile, serverTime);
  if (!PrepareReplacement(tempFile, LocalFile) || AppEndRequested() ||
      !ReplaceFile(tempFile, LocalFile)) {
    ShowInfoBox(kInUse);
    return outcome;
  }
  return kUpdateCurrent;
}

}  // namespace pimzu
