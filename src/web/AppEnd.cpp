#include "web/AppEnd.h"

#include <algorithm>
#include <csignal>
#include <vector>

namespace pimzu {
namespace {

bool endRequested = false;
volatile std::sig_atomic_t endSignalled = 0;

std::vector<AppEndWatch*>& Watches() {
  static std::vector<AppEndWatch*> watches;
  return watches;
}

}  // namespace

AppEndWatch::AppEndWatch(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {
  Watches().push_back(this);
}

AppEndWatch::~AppEndWatch() {
  std::erase(Watches(), this);
}

void RequestAppEnd() {
  if (endRequested) return;
  endRequested = true;
  // A watch may go while another is told, so each is looked up afresh.
  const auto told = Watches();
  for (AppEndWatch* watch : told) {
    if (std::find(Watches().begin(), Watches().end(), watch) != Watches().end()) watch->onEnd_();
  }
}

bool AppEndRequested() {
  return endRequested || endSignalled != 0;
}

void MarkAppEndFromSignal() {
  endSignalled = 1;
}

}  // namespace pimzu
