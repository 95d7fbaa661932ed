// The download dialog's form. Only DownFile builds it; tests find it and its
// controls by their object names.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "web/THttpCli.h"

namespace pimzu {

class TDownloadFile;

class TFormDownFileForm : public QDialog {
 public:
  explicit TFormDownFileForm(TDownloadFile& file);

  QProgressBar* PB;
  QLabel* Label1;
  QPushButton* CancelBtn;
  QTimer* TimStart;
  THttpCli HttpCli;
  QLabel* StateLbl;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormShow();
  void TimStartTimer();
  void HttpCliDocBegin();
  void HttpCliDocData();
  void CancelBtnClick();
  void SetStatus(const QString& text);
  void PostClose();

  TDownloadFile& file_;
  bool attemptRunning_ = false;
};

}  // namespace pimzu
