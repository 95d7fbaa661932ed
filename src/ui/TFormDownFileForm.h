// The download dialog's form: what it does as its window reports the user's
// moves and its client the transfer's, the same on every platform. Only
// DownFile builds it.
#pragma once

#include <memory>

#include "base/Events.h"
#include "ui/GuiFrontEndU.h"
#include "web/THttpCli.h"

namespace pimzu {

class TDownloadFile;

class TFormDownFileForm : private TDownloadWindowEvents {
 public:
  TFormDownFileForm(TDownloadFile& file, const TGuiFrontEnd& gui);
  ~TFormDownFileForm() override;

  THttpCli HttpCli;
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

  TDownloadFile& file_;
  bool attemptRunning_ = false;
  // Starts the attempt once the dialog is on screen; made with the form, so
  // the windows' event loop serves it.
  TTimer TimStart{[this] { TimStartTimer(); }};
};

}  // namespace pimzu
