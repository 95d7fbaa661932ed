#include "update/UpdateLockU.h"

#include "base/AppEnd.h"
#include "base/Events.h"

namespace pimzu {
namespace {

constexpr int kPollMs = 100;

}  // namespace

void TUpdateLock::Take(int waitMs) {
  if (!native_) return;
  const auto tryLock = [this] { return TryLock(*native_); };
  state_ = tryLock();
  if (state_ != State::StillBusy || waitMs <= 0) return;

  TNestedLoop loop;
  TTimer poll([&] {
    state_ = tryLock();
    if (state_ != State::StillBusy) loop.Quit();
  });
  TTimer giveUp([&] { loop.Quit(); });
  const AppEndWatch watch([&] { loop.Quit(); });
  if (AppEndRequested()) {
    state_ = State::Failed;
    return;
  }
  poll.Start(kPollMs);
  giveUp.Start(waitMs, true);
  loop.Run();
  if (AppEndRequested()) {
    state_ = State::Failed;
  } else if (state_ == State::Held) {
    state_ = State::HeldAfterWait;
  }
}

}  // namespace pimzu
