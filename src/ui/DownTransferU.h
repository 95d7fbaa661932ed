// The download dialog's transfer: its client, set up as the dialog's, and the
// file it fills. It may be started before the dialog is on screen (while the
// signature is still on its way, say); the dialog then takes it over where
// it stands.
#pragma once

#include <functional>
#include <string>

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
  bool Started() const { return started_; }
  // The body has begun: its length, if announced, is known.
  bool DocBegun() const { return docBegun_; }

  THttpCli HttpCli;
  // What the dialog shows of the transfer as it goes.
  std::function<void()> OnDocBegin;
  std::function<void()> OnDocData;

 private:
  void DocBegin();

  TDownloadFile& file_;
  bool started_ = false;
  bool docBegun_ = false;
};

}  // namespace pimzu
