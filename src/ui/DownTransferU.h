// The download dialog's transfer: its client, set up as the dialog's, and the
// file it fills. It may be started before the dialog is on screen (while the
// signature is still on its way, say); the dialog then takes it over where
// it stands. It may also go on from bytes an earlier run kept: then it asks
// for the rest, and falls back on the whole file where the server does not
// give exactly that rest, or where the file it makes does not verify.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/DownloadAttempt.h"
#include "web/THttpCli.h"

namespace pimzu {

class TDownloadFile;

class TDownTransfer {
 public:
  // Silence from the server for IdleLimitMs fails the transfer (0: none).
  TDownTransfer(TDownloadFile& file, int IdleLimitMs);
  TDownTransfer(const TDownTransfer&) = delete;
  TDownTransfer& operator=(const TDownTransfer&) = delete;

  // Makes the file afresh and sends the GET for URL on its way; false, with
  // the system's reason and nothing sent, where the file cannot be made.
  bool Start(const std::string& URL, std::string& reason);
  // The file holds the first bytes of the release, of length in all, whose
  // Last-Modified was validator: the GET asks for the rest, on condition
  // that the release is still that one (If-Range).
  void StartResumed(const std::string& URL, int64_t length, const std::string& validator);
  bool Started() const { return started_; }
  // The body has begun: its length, if announced, is known.
  bool DocBegun() const { return docBegun_; }
  // Serves events until the transfer has ended, after a new start of the
  // whole file where one was due; how it ended.
  TransferEnd Wait();
  // The user's cancel: the transfer ends, and starts nothing more.
  void Cancel();

  // Of the whole file, kept bytes included: its length (-1: not known) and
  // what the file holds of it.
  int64_t Length() const;
  int64_t Received() const;
  // The answer was the rest of kept bytes, and the file goes on from them.
  bool Resumed() const { return resumed_; }
  // VerifiesResumed said the whole resumed file verifies.
  bool Verified() const { return verified_; }

  THttpCli HttpCli;
  // What the dialog shows of the transfer as it goes.
  std::function<void()> OnDocBegin;
  std::function<void()> OnDocData;
  // A resumed file that arrived whole: false when it does not verify (it
  // may have been spliced from two releases), and the whole file is then
  // asked for once more.
  std::function<bool()> VerifiesResumed;
  // The file starts again from its first byte: what follows its bytes
  // starts afresh too.
  std::function<void()> OnRestart;

 private:
  void DocBegin();
  // Empties the file and asks for the whole of it; false when it cannot be emptied.
  bool StartWhole(const std::string& why);

  TDownloadFile& file_;
  bool started_ = false;
  bool docBegun_ = false;
  bool cancelled_ = false;
  // A ranged request is out, and what it asks for.
  bool resuming_ = false;
  bool resumed_ = false;
  bool verified_ = false;
  int64_t offset_ = 0;
  int64_t length_ = -1;
  // The answer does not continue the kept bytes: the whole file is due.
  std::string restartWhy_;
};

}  // namespace pimzu
