#include "base/Events.h"

#include <atomic>

namespace pimzu {
namespace {

// Registered as the windows' module is loaded, which may be on a thread of
// its own while this one serves.
std::atomic<TEventBackend*>& WindowBackend() {
  static std::atomic<TEventBackend*> backend = nullptr;
  return backend;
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

void EventBackendChanged() {
  if (TEventBackend* window = WindowBackend(); window && window->Serving()) {
    OwnEventBackend().HandOver(*window);
  }
}

}  // namespace pimzu
