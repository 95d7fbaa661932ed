#include "base/Events.h"

#include <atomic>
#include <vector>

namespace pimzu {
namespace {

// Registered as the windows' module is loaded, which may be on a thread of
// its own while this one serves.
std::atomic<TEventBackend*>& WindowBackend() {
  static std::atomic<TEventBackend*> backend = nullptr;
  return backend;
}

std::vector<std::function<void()>>& Armed() {
  static std::vector<std::function<void()>> armed;
  return armed;
}

}  // namespace

TEventBackend& CurrentEventBackend() {
  TEventBackend* window = WindowBackend();
  return window && window->Serving() ? *window : OwnEventBackend();
}

TTimer::TTimer(std::function<void()> onTimeout)
    : impl_(CurrentEventBackend().MakeTimer(std::move(onTimeout))) {}
TTimer::~TTimer() = default;
void TTimer::Start(int intervalMs, bool single) {
  impl_->Start(intervalMs, single);
}
void TTimer::Stop() {
  impl_->Stop();
}

TNestedLoop::TNestedLoop() : impl_(CurrentEventBackend().MakeLoop()) {}
TNestedLoop::~TNestedLoop() = default;
void TNestedLoop::Run() {
  impl_->Run();
}
void TNestedLoop::Quit() {
  impl_->Quit();
}

void PostCall(std::function<void()> call) {
  CurrentEventBackend().Post(std::move(call));
}

void RegisterWindowEventBackend(TEventBackend& backend) {
  WindowBackend() = &backend;
}

void KeepArmed(std::function<void()> arm) {
  arm();
  Armed().push_back(std::move(arm));
}

void EventBackendChanged() {
  if (TEventBackend* window = WindowBackend(); window && window->Serving()) {
    OwnEventBackend().HandOver(*window);
  }
  for (const auto& arm : Armed()) arm();
}

}  // namespace pimzu
