#include "ui/MsgBoxU.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>

#include "ui/GuiApp.h"
#include "web/AppEnd.h"

namespace pimzu {
namespace {

// Qt's X11 back end shows the application name in place of an empty title;
// a single blank really shows nothing.
constexpr char kBlankTitle[] = " ";

void Show(QMessageBox::Icon icon, const char* title, const std::string& text) {
  if (AppEndRequested()) return;
  // Without a window the run goes on as if the box had been dismissed.
  if (!EnsureGui()) {
    std::fprintf(stderr, "pimzu_l: %s\n", text.c_str());
    return;
  }
  QMessageBox box(icon, QString::fromUtf8(title), QString::fromStdString(text), QMessageBox::Ok);
  box.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    box.move(area.center() - box.rect().center());
  }
  // Told to end while the box is up: it goes, as if dismissed.
  const AppEndWatch watch([&box] { box.reject(); });
  box.exec();
}

}  // namespace

void ShowInfoBox(const std::string& text) {
  Show(QMessageBox::Information, kBlankTitle, text);
}

void ShowAppBox(const std::string& text) {
  Show(QMessageBox::NoIcon, kAppTitle, text);
}

void ShowErrorBox(const std::string& text) {
  Show(QMessageBox::Critical, kAppTitle, text);
}

}  // namespace pimzu
