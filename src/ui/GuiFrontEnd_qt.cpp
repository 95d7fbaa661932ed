// The windows in Qt Widgets: the GUI application object, the message boxes and
// the download dialog. Built as the module the program loads when its first
// window is due; the tests link it in.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>
#include <string>
#include <vector>

#include "base/AppEnd.h"
#include "base/Events.h"
#include "ui/DownloadWindow_qt.h"
#include "ui/GuiFrontEndU.h"
#include "ui/MsgBoxU.h"

namespace pimzu {
namespace {

constexpr char kFallback[] = "offscreen";
// Qt's X11 back end shows the application name in place of an empty title;
// a single blank really shows nothing.
constexpr char kBlankTitle[] = " ";

// The platforms Qt itself would try on this desktop.
std::string RequestedPlatforms() {
  const QByteArray given = qgetenv("QT_QPA_PLATFORM");
  if (!given.isEmpty()) return given.toStdString();
  return qgetenv("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
}

bool Names(const std::string& list, const std::string& platform) {
  return (";" + list + ";").find(";" + platform + ";") != std::string::npos;
}

// The GUI object is the first Qt object of the process; it lives until the
// end. It is made with the platforms Qt would try, then one that needs no
// display, so that a missing display is a value to look at rather than the
// end of the process.
bool EnsureGui() {
  static bool windowsShown = true;
  static std::unique_ptr<QApplication> app;
  if (app || QCoreApplication::instance()) return windowsShown;  // ours, or a test's
  static const std::string requested = RequestedPlatforms();
  static std::string platforms =
      Names(requested, kFallback) ? requested : requested + ";" + kFallback;
  static char name[] = "pimzu_l";
  static char platformOption[] = "-platform";
  static char* argv[] = {name, platformOption, platforms.data(), nullptr};
  static int argc = 3;
  app = std::make_unique<QApplication>(argc, argv);
  // From now on Qt's loop serves what the program makes.
  EventBackendChanged();
  windowsShown = Names(requested, kFallback) || QGuiApplication::platformName() != kFallback;
  if (!windowsShown) {
    std::fprintf(stderr,
                 "pimzu_l: no window can be shown here (no display to show it on, tried %s); "
                 "no update is made, and what a window would have said is written here\n",
                 requested.c_str());
  }
  return windowsShown;
}

void ShowBox(BoxKind kind, const std::string& text) {
  const QMessageBox::Icon icon = kind == BoxKind::Info    ? QMessageBox::Information
                                 : kind == BoxKind::Error ? QMessageBox::Critical
                                                          : QMessageBox::NoIcon;
  const char* title = kind == BoxKind::Info ? kBlankTitle : kAppTitle;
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

const TGuiFrontEnd kQtFrontEnd{EnsureGui, ShowBox, MakeQtDownloadWindow};

// Registered as the code is loaded, whether as the module or linked in.
const bool registered = (RegisterGuiFrontEnd(kQtFrontEnd), true);

}  // namespace
}  // namespace pimzu
