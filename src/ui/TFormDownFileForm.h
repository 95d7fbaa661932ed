// The download dialog's form: what it does as its window reports the user's
// moves and its client the transfer's, the same on every platform. Only
// DownFile builds it.
#pragma once

#include <memory>

#include "base/Events.h"
#include "ui/DownTransferU.h"
#include "ui/GuiFrontEndU.h"

namespace pimzu {

class TDownloadFile;

class TFormDownFileForm : private TDownloadWindowEvents {
 public:
  // started: a transfer already under way, which the form takes over;
  // otherwise the form starts its own, as the dialog's design has it.
  TFormDownFileForm(TDownloadFile& file, const TGuiFrontEnd& gui, int IdleLimitMs,
                    TDownTransfer* started);
  ~TFormDownFileForm() override;

  const std::unique_ptr<TDownloadWindow> Window;

  // Asks the window to close, as its title bar does.
  void RequestClose();

 private:
  void FormShow() override;
  void TimStartTimer();
  void CancelBtnClick() override;
  bool CloseRequested() override;
  void HttpCliDocBegin();
  void HttpCliDocData();

  std::unique_ptr<TDownTransfer> own_;
  TDownTransfer& transfer_;
  bool attemptRunning_ = false;
  // Starts the attempt once the dialog is on screen; made with the form, so
  // the windows' event loop serves it.
  TTimer TimStart{[this] { TimStartTimer(); }};
};

}  // namespace pimzu
