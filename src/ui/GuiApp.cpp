#include "ui/GuiApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pimzu {
namespace {

constexpr char kFallback[] = "offscreen";

struct AppState {
  int* argc = nullptr;
  char** argv = nullptr;
  std::unique_ptr<QCoreApplication> app;
  std::vector<std::function<void()>> armed;
  bool windowsShown = true;
  // What the GUI object is made from: the platforms Qt would try, then one
  // that needs no display, so that a missing display is a value to look at
  // rather than the end of the process.
  std::string platforms;
  std::vector<char*> guiArgv;
  int guiArgc = 0;
};

AppState& State() {
  static AppState state;
  return state;
}

// The platforms Qt itself would try on this desktop.
std::string RequestedPlatforms() {
  const QByteArray given = qgetenv("QT_QPA_PLATFORM");
  if (!given.isEmpty()) return given.toStdString();
  return qgetenv("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
}

bool Names(const std::string& list, const std::string& platform) {
  return (";" + list + ";").find(";" + platform + ";") != std::string::npos;
}

}  // namespace

AppObject::AppObject(int& argc, char** argv) {
  AppState& s = State();
  s.argc = &argc;
  s.argv = argv;
  s.app = std::make_unique<QCoreApplication>(argc, argv);
}

AppObject::~AppObject() {
  AppState& s = State();
  s.armed.clear();
  s.app.reset();
}

bool EnsureGui() {
  AppState& s = State();
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return s.windowsShown;
  if (!s.app) return true;  // the object is someone else's (a test's)
  const std::string requested = RequestedPlatforms();
  s.platforms = Names(requested, kFallback) ? requested : requested + ";" + kFallback;
  static char platformOption[] = "-platform";
  s.guiArgv = {s.argv[0], platformOption, s.platforms.data(), nullptr};
  s.guiArgc = 3;
  s.app.reset();
  s.app = std::make_unique<QApplication>(s.guiArgc, s.guiArgv.data());
  s.windowsShown = Names(requested, kFallback) || QGuiApplication::platformName() != kFallback;
  if (!s.windowsShown) {
    std::fprintf(stderr,
                 "pimzu_l: no window can be shown here (no display to show it on, tried %s); "
                 "no update is made, and what a window would have said is written here\n",
                 requested.c_str());
  }
  for (const auto& arm : s.armed) arm();
  return s.windowsShown;
}

void KeepArmed(std::function<void()> arm) {
  arm();
  State().armed.push_back(std::move(arm));
}

}  // namespace pimzu
