#include "ui/AppObjectU.h"

#include <QCoreApplication>
#include <vector>

namespace pimzu {
namespace {

struct AppState {
  int* argc = nullptr;
  char** argv = nullptr;
  std::unique_ptr<QCoreApplication> app;
  std::vector<std::function<void()>> armed;
};

AppState& State() {
  static AppState state;
  return state;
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

void KeepArmed(std::function<void()> arm) {
  arm();
  State().armed.push_back(std::move(arm));
}

bool ReplaceAppObject(const AppMaker& make) {
  AppState& s = State();
  if (!s.app) return false;
  s.app.reset();
  s.app = make(*s.argc, s.argv);
  for (const auto& arm : s.armed) arm();
  return true;
}

}  // namespace pimzu
