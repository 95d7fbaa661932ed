#include "ui/FormDownFileU.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

#include "ui/DownloadAttempt.h"
#include "ui/GuiApp.h"
#include "ui/MsgBoxU.h"
#include "ui/TFormDownFileForm.h"
#include "update/DownloadFileU.h"
#include "update/FileOpsU.h"
#include "web/AppEnd.h"

namespace pimzu {
namespace {

// The current download, and the outcome of the latest attempt: a dialog closed
// before its attempt began returns what the previous one left.
std::string DownUrl;
std::string DownFileName;
int DownResult = kDownloadFailed;
bool DownCancelled = false;

constexpr char kCaption[] = "发现更新文件";
constexpr char kPrompt[] = "发现可更新的文件，正在下载…………";
constexpr char kCancel[] = "取\u3000消";
constexpr char kConnecting[] = "正在连接...";
constexpr char kCannotDelete[] = "目标文件已存在，并且无法删除！";
constexpr char kFailed[] = "下载失败！";

// The design is laid out for 96 dots per inch.
int Scaled(int pixels) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return static_cast<int>(pixels * dpi / 96.0 + 0.5);
}

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

}  // namespace

TFormDownFileForm::TFormDownFileForm(TDownloadFile& file)
    : PB(new QProgressBar(this)),
      Label1(new QLabel(this)),
      CancelBtn(new QPushButton(this)),
      TimStart(new QTimer(this)),
      StateLbl(new QLabel(this)),
      file_(file) {
  setObjectName("FormDownFileForm");
  setWindowTitle(QString::fromUtf8(kCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(Scaled(436), Scaled(107));
  QFont font;
  font.setFamilies({"Tahoma", "WenQuanYi Micro Hei", "sans-serif"});
  font.setPointSize(9);
  setFont(font);

  Label1->setObjectName("Label1");
  Place(Label1, 8, 16, 196, 14);
  Label1->setText(QString::fromUtf8(kPrompt));
  Label1->adjustSize();

  StateLbl->setObjectName("StateLbl");
  Place(StateLbl, 248, 16, 4, 14);

  PB->setObjectName("PB");
  Place(PB, 8, 40, 417, 25);
  PB->setRange(0, 100);
  PB->setValue(0);
  PB->setTextVisible(false);

  CancelBtn->setObjectName("CancelBtn");
  Place(CancelBtn, 168, 72, 75, 25);
  CancelBtn->setText(QString::fromUtf8(kCancel));
  CancelBtn->setEnabled(false);
  CancelBtn->setAutoDefault(false);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

  TimStart->setInterval(100);
  connect(TimStart, &QTimer::timeout, this, [this] { TimStartTimer(); });

  HttpCli.RequestVer = "1.0";
  HttpCli.Agent = "Mozilla/3.0 (compatible)";
  HttpCli.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  HttpCli.NoCache = false;
  HttpCli.FollowRelocation = true;
  HttpCli.LocationChangeMaxCount = 5;
  HttpCli.OnDocBegin = [this] { HttpCliDocBegin(); };
  HttpCli.OnDocData = [this](const char*, int) { HttpCliDocData(); };
}

void TFormDownFileForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  // Centred on the whole desktop, never beyond its top left corner.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->virtualGeometry();
    move(desktop.left() + std::max(0, (desktop.width() - frameGeometry().width()) / 2),
         desktop.top() + std::max(0, (desktop.height() - frameGeometry().height()) / 2));
  }
  FormShow();
}

void TFormDownFileForm::FormShow() {
  // A directory of that name is left to the attempt, which says why it
  // cannot make the file there.
  std::string reason;
  if (FileExists(DownFileName) && !RemoveEntry(DownFileName, reason)) {
    ShowAppBox(kCannotDelete);
    PostClose();
    return;
  }
  TimStart->start();
}

void TFormDownFileForm::TimStartTimer() {
  TimStart->stop();
  DownResult = kDownloadFailed;
  DownCancelled = false;
  CancelBtn->setEnabled(true);

  std::string reason;
  if (!file_.Create(reason)) {
    ShowErrorBox("无法创建文件“" + DownFileName + "”。" + reason);
    CancelBtn->setEnabled(false);
    PostClose();
    return;
  }
  attemptRunning_ = true;
  HttpCli.URL = DownUrl;
  HttpCli.RcvdStream = &file_;
  SetStatus(QString::fromUtf8(kConnecting));
  TransferEnd end;
  try {
    HttpCli.Get();
  } catch (const std::exception&) {
    end.raised = true;
  }
  end.cancelled = DownCancelled;
  end.status = HttpCli.StatusCode();
  end.bodyWhole = HttpCli.BodyWhole();
  end.writeFailed = HttpCli.WriteFailed();
  DownResult = JudgeAttempt(end);
  if (DownResult == kDownloadFailed) ShowAppBox(kFailed);
  HttpCli.RcvdStream = nullptr;
  attemptRunning_ = false;
  CancelBtn->setEnabled(false);
  PostClose();
}

void TFormDownFileForm::HttpCliDocBegin() {
  // A file that cannot fit fails at once, before a byte of it is written.
  const int64_t room = file_.FreeSpace();
  if (room >= 0 && HttpCli.ContentLength64() > room) return HttpCli.Abort();
  const BarState bar = BarFor(HttpCli.ContentLength64(), 0);
  PB->setRange(0, bar.maximum);
  PB->setValue(bar.value);
}

void TFormDownFileForm::HttpCliDocData() {
  static const QString received = QString::fromUtf8("已下载 %1 字节");
  SetStatus(received.arg(HttpCli.RcvdCount()));
  PB->setValue(BarFor(HttpCli.ContentLength64(), HttpCli.RcvdCount()).value);
}

void TFormDownFileForm::CancelBtnClick() {
  DownCancelled = true;
  HttpCli.Abort();
}

void TFormDownFileForm::SetStatus(const QString& text) {
  // Laying the label out again for every block would cost more than the
  // transfer; its size changes only with the length of its text.
  const bool resize = text.size() != StateLbl->text().size();
  StateLbl->setText(text);
  if (resize) StateLbl->adjustSize();
}

void TFormDownFileForm::PostClose() {
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TFormDownFileForm::closeEvent(QCloseEvent* event) {
  // During a transfer the close waits for it to end; the attempt closes the
  // dialog then with its own outcome.
  if (attemptRunning_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFormDownFileForm::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (CancelBtn->hasFocus() && CancelBtn->isEnabled()) CancelBtn->click();
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

int DownFile(const std::string& URL, TDownloadFile& DestFile, const std::string& Caption,
             const std::string& Prompt, int IdleLimitMs) {
  DownUrl = URL;
  DownFileName = DestFile.Path();
  if (!EnsureGui()) return kDownloadCancelled;
  TFormDownFileForm form(DestFile);
  form.HttpCli.IdleTimeoutMs = IdleLimitMs;
  if (!Caption.empty()) form.setWindowTitle(QString::fromStdString(Caption));
  if (!Prompt.empty()) {
    form.Label1->setText(QString::fromStdString(Prompt));
    form.Label1->adjustSize();
  }
  // Told to end while no transfer runs: the dialog just goes.
  AppEndWatch watch([&form] { form.close(); });
  form.exec();
  return DownResult;
}

}  // namespace pimzu
