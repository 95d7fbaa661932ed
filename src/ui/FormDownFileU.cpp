#include "ui/FormDownFileU.h"

#include "base/AppEnd.h"
#include "files/DownloadFileU.h"
#include "files/FileOpsU.h"
#include "ui/DownloadAttempt.h"
#include "ui/DownloadDialogDesign.h"
#include "ui/MsgBoxU.h"
#include "ui/TFormDownFileForm.h"

namespace pimzu {
namespace {

// The current download, and the outcome of the latest attempt: a dialog closed
// before its attempt began returns what the previous one left.
std::string DownUrl;
std::string DownFileName;
int DownResult = kDownloadFailed;
bool DownCancelled = false;

constexpr char kConnecting[] = "正在连接...";
constexpr char kCannotDelete[] = "目标文件已存在，并且无法删除！";
constexpr char kFailed[] = "下载失败！";

}  // namespace

TFormDownFileForm::TFormDownFileForm(TDownloadFile& file, const TGuiFrontEnd& gui, int IdleLimitMs,
                                     TDownTransfer* started)
    : Window(gui.makeDownloadWindow(*this)),
      own_(started ? nullptr : std::make_unique<TDownTransfer>(file, IdleLimitMs)),
      transfer_(started ? *started : *own_) {
  transfer_.OnDocBegin = [this] { HttpCliDocBegin(); };
  transfer_.OnDocData = [this] { HttpCliDocData(); };
}

TFormDownFileForm::~TFormDownFileForm() {
  transfer_.OnDocBegin = nullptr;
  transfer_.OnDocData = nullptr;
}

void TFormDownFileForm::FormShow() {
  // A transfer under way fills the file of that name already. A directory of
  // that name is left to the attempt, which says why it cannot make the file
  // there.
  std::string reason;
  if (!transfer_.Started() && FileExists(DownFileName) && !RemoveEntry(DownFileName, reason)) {
    ShowAppBox(kCannotDelete);
    Window->PostClose();
    return;
  }
  TimStart.Start(design::kTimStartMs);
}

void TFormDownFileForm::TimStartTimer() {
  TimStart.Stop();
  DownResult = kDownloadFailed;
  DownCancelled = false;
  Window->EnableCancel(true);

  std::string reason;
  if (!transfer_.Started() && !transfer_.Start(DownUrl, reason)) {
    ShowErrorBox("无法创建文件“" + DownFileName + "”。" + reason);
    Window->EnableCancel(false);
    Window->PostClose();
    return;
  }
  attemptRunning_ = true;
  Window->SetStatus(kConnecting);
  // Taken over where it stands: what came so far shows at once.
  if (transfer_.DocBegun()) {
    HttpCliDocBegin();
    if (transfer_.Received() > 0) HttpCliDocData();
  }
  TransferEnd end = transfer_.Wait();
  Window->TransferEnded();
  end.cancelled = DownCancelled;
  DownResult = JudgeAttempt(end);
  if (DownResult == kDownloadFailed) ShowAppBox(kFailed);
  transfer_.HttpCli.RcvdStream = nullptr;
  attemptRunning_ = false;
  Window->EnableCancel(false);
  Window->PostClose();
}

// The whole file's length and count, kept bytes included.
void TFormDownFileForm::HttpCliDocBegin() {
  const BarState bar = BarFor(transfer_.Length(), transfer_.Received());
  Window->SetBarRange(bar.maximum);
  Window->SetBarValue(bar.value);
}

void TFormDownFileForm::HttpCliDocData() {
  Window->SetStatus("已下载 " + std::to_string(transfer_.Received()) + " 字节");
  Window->SetBarValue(BarFor(transfer_.Length(), transfer_.Received()).value);
}

void TFormDownFileForm::CancelBtnClick() {
  DownCancelled = true;
  transfer_.Cancel();
}

bool TFormDownFileForm::CloseRequested() {
  // During a transfer the close waits for it to end; the attempt closes the
  // dialog then with its own outcome.
  return !attemptRunning_;
}

void TFormDownFileForm::RequestClose() {
  if (CloseRequested()) Window->PostClose();
}

int DownFile(const std::string& URL, TDownloadFile& DestFile, const std::string& Caption,
             const std::string& Prompt, int IdleLimitMs, TDownTransfer* Started) {
  DownUrl = URL;
  DownFileName = DestFile.Path();
  const TGuiFrontEnd* gui = GuiFrontEnd();
  if (!gui || !gui->ensureGui()) return kDownloadCancelled;
  TFormDownFileForm form(DestFile, *gui, IdleLimitMs, Started);
  if (!Caption.empty()) form.Window->SetCaption(Caption);
  if (!Prompt.empty()) form.Window->SetPrompt(Prompt);
  // Told to end while no transfer runs: the dialog just goes.
  const AppEndWatch watch([&form] { form.RequestClose(); });
  form.Window->ShowModal();
  return DownResult;
}

}  // namespace pimzu
