#include "ui/DownloadWindow_qt.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "ui/DownloadDialogDesign.h"

namespace pimzu {
namespace {

// The design is laid out for 96 dots per inch.
int Scaled(int pixels) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return static_cast<int>(pixels * dpi / 96.0 + 0.5);
}

void Place(QWidget* widget, design::Box box) {
  widget->setGeometry(Scaled(box.left), Scaled(box.top), Scaled(box.width), Scaled(box.height));
}

class QtDownloadWindow : public QDialog, public TDownloadWindow {
 public:
  explicit QtDownloadWindow(TDownloadWindowEvents& events)
      : events_(events),
        PB(new QProgressBar(this)),
        Label1(new QLabel(this)),
        CancelBtn(new QPushButton(this)),
        StateLbl(new QLabel(this)) {
    setObjectName("FormDownFileForm");
    setWindowTitle(QString::fromUtf8(design::kCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(Scaled(design::kClientWidth), Scaled(design::kClientHeight));
    QFont font;
    font.setFamilies({"Tahoma", "WenQuanYi Micro Hei", "sans-serif"});
    font.setPointSize(9);
    setFont(font);

    Label1->setObjectName("Label1");
    Place(Label1, design::kLabel1);
    Label1->setText(QString::fromUtf8(design::kPrompt));
    Label1->adjustSize();

    StateLbl->setObjectName("StateLbl");
    Place(StateLbl, design::kStateLbl);

    PB->setObjectName("PB");
    Place(PB, design::kPB);
    PB->setRange(0, 100);
    PB->setValue(0);
    PB->setTextVisible(false);

    CancelBtn->setObjectName("CancelBtn");
    Place(CancelBtn, design::kCancelBtn);
    CancelBtn->setText(QString::fromUtf8(design::kCancel));
    CancelBtn->setEnabled(false);
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { events_.CancelBtnClick(); });
  }

  void SetCaption(const std::string& text) override {
    setWindowTitle(QString::fromStdString(text));
  }
  void SetPrompt(const std::string& text) override {
    Label1->setText(QString::fromStdString(text));
    Label1->adjustSize();
  }
  void SetStatus(const std::string& text) override {
    // Laying the label out again for every block would cost more than the
    // transfer; its size changes only with the length of its text.
    const QString status = QString::fromStdString(text);
    const bool resize = status.size() != StateLbl->text().size();
    StateLbl->setText(status);
    if (resize) StateLbl->adjustSize();
  }
  void SetBarRange(int maximum) override { PB->setRange(0, maximum); }
  void SetBarValue(int value) override { PB->setValue(value); }
  void TransferEnded() override {
    if (PB->maximum() == 0) PB->setRange(0, 1);
  }
  void EnableCancel(bool enabled) override { CancelBtn->setEnabled(enabled); }
  void PostClose() override {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
  void ShowModal() override { exec(); }

 protected:
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    // Centred on the whole desktop, never beyond its top left corner.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect desktop = screen->virtualGeometry();
      move(desktop.left() + std::max(0, (desktop.width() - frameGeometry().width()) / 2),
           desktop.top() + std::max(0, (desktop.height() - frameGeometry().height()) / 2));
    }
    events_.FormShow();
  }

  void closeEvent(QCloseEvent* event) override {
    if (!events_.CloseRequested()) {
      event->ignore();
      return;
    }
    QDialog::closeEvent(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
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

 private:
  TDownloadWindowEvents& events_;
  QProgressBar* PB;
  QLabel* Label1;
  QPushButton* CancelBtn;
  QLabel* StateLbl;
};

}  // namespace

std::unique_ptr<TDownloadWindow> MakeQtDownloadWindow(TDownloadWindowEvents& events) {
  return std::make_unique<QtDownloadWindow>(events);
}

}  // namespace pimzu
