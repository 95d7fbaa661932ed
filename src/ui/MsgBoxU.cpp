#include "ui/MsgBoxU.h"

#include <cstdio>

#include "base/AppEnd.h"
#include "ui/GuiFrontEndU.h"

namespace pimzu {
namespace {

void Show(BoxKind kind, const std::string& text) {
  if (AppEndRequested()) return;
  // Without a window the run goes on as if the box had been dismissed.
  const TGuiFrontEnd* gui = GuiFrontEnd();
  if (!gui || !gui->ensureGui()) {
    std::fprintf(stderr, "pimzu_l: %s\n", text.c_str());
    return;
  }
  gui->showBox(kind, text);
}

}  // namespace

void ShowInfoBox(const std::string& text) {
  Show(BoxKind::Info, text);
}

void ShowAppBox(const std::string& text) {
  Show(BoxKind::Plain, text);
}

void ShowErrorBox(const std::string& text) {
  Show(BoxKind::Error, text);
}

}  // namespace pimzu
