// The program's own event loop: poll() over the watched descriptors, with the
// nearest timer as its timeout. It needs no library, so a run that shows no
// window loads none. Once the windows' loop serves, what this one made is
// served by that one: each timer and watch forwards to one made there.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

#include "base/Events.h"
#include "base/FdWatch.h"

namespace pimzu {
namespace {

using Clock = std::chrono::steady_clock;

struct WatchState {
  int fd;
  short events;
  std::function<void()> onReady;
  bool enabled = true;
  bool alive = true;
  // Once handed over: the watch of the loop that serves it.
  std::unique_ptr<TFdWatch::Impl> forward;
};

struct TimerState {
  std::function<void()> onTimeout;
  Clock::time_point due;
  std::chrono::milliseconds interval{0};
  bool single = false;
  bool active = false;
  bool alive = true;
  // Once handed over: the timer of the loop that serves it, and whether a
  // repeating one goes back to its interval after the rest of the current one.
  std::unique_ptr<TTimer::Impl> forward;
  bool beatPending = false;
};

// The states are shared with the loop, so that an object that goes while its
// own callback runs leaves the loop nothing dangling.
class PollBackend : public TEventBackend, public TFdWatchBackend {
 public:
  std::unique_ptr<TTimer::Impl> MakeTimer(std::function<void()> onTimeout) override;
  std::unique_ptr<TFdWatch::Impl> MakeFdWatch(int fd, TFdWatch::Kind kind,
                                              std::function<void()> onReady) override;
  std::unique_ptr<TNestedLoop::Impl> MakeLoop() override;
  void Post(std::function<void()> call) override {
    if (handedTo_) return handedTo_->Post(std::move(call));
    posted_.push_back(std::move(call));
  }
  bool Serving() const override { return true; }
  void HandOver(TEventBackend& to) override;

  // Serves what is due, waiting for it if nothing is.
  void ServeOnce();

  std::vector<std::shared_ptr<WatchState>> watches_;
  std::vector<std::shared_ptr<TimerState>> timers_;
  std::deque<std::function<void()>> posted_;
  // The loop that serves in this one's place.
  TEventBackend* handedTo_ = nullptr;
};

class PollTimer : public TTimer::Impl {
 public:
  explicit PollTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  ~PollTimer() override {
    state_->alive = false;
    state_->forward.reset();
  }
  void Start(int intervalMs, bool single) override {
    if (state_->forward) {
      state_->beatPending = false;
      return state_->forward->Start(intervalMs, single);
    }
    state_->interval = std::chrono::milliseconds(std::max(intervalMs, 0));
    state_->single = single;
    state_->due = Clock::now() + state_->interval;
    state_->active = true;
  }
  void Stop() override {
    if (state_->forward) {
      state_->beatPending = false;
      return state_->forward->Stop();
    }
    state_->active = false;
  }

 private:
  std::shared_ptr<TimerState> state_;
};

class PollWatch : public TFdWatch::Impl {
 public:
  explicit PollWatch(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}
  ~PollWatch() override {
    state_->alive = false;
    state_->forward.reset();
  }
  void SetEnabled(bool enabled) override {
    state_->enabled = enabled;
    if (state_->forward) state_->forward->SetEnabled(enabled);
  }

 private:
  std::shared_ptr<WatchState> state_;
};

// A loop running when the switch comes goes on as one of the windows' loop.
class PollLoop : public TNestedLoop::Impl {
 public:
  explicit PollLoop(PollBackend& backend) : backend_(backend) {}
  void Run() override {
    while (!quit_ && !backend_.handedTo_) backend_.ServeOnce();
    if (quit_) return;
    forward_ = backend_.handedTo_->MakeLoop();
    forward_->Run();
  }
  void Quit() override {
    quit_ = true;
    if (forward_) forward_->Quit();
  }

 private:
  PollBackend& backend_;
  bool quit_ = false;
  std::unique_ptr<TNestedLoop::Impl> forward_;
};

std::unique_ptr<TTimer::Impl> PollBackend::MakeTimer(std::function<void()> onTimeout) {
  auto state = std::make_shared<TimerState>();
  state->onTimeout = std::move(onTimeout);
  timers_.push_back(state);
  return std::make_unique<PollTimer>(std::move(state));
}

std::unique_ptr<TFdWatch::Impl> PollBackend::MakeFdWatch(int fd, TFdWatch::Kind kind,
                                                         std::function<void()> onReady) {
  auto state = std::make_shared<WatchState>();
  state->fd = fd;
  state->events = kind == TFdWatch::Kind::Read ? POLLIN : POLLOUT;
  state->onReady = std::move(onReady);
  watches_.push_back(state);
  return std::make_unique<PollWatch>(std::move(state));
}

std::unique_ptr<TNestedLoop::Impl> PollBackend::MakeLoop() {
  return std::make_unique<PollLoop>(*this);
}

void PollBackend::HandOver(TEventBackend& to) {
  if (handedTo_) return;
  handedTo_ = &to;
  auto& fds = dynamic_cast<TFdWatchBackend&>(to);
  std::erase_if(watches_, [](const auto& w) { return !w->alive; });
  std::erase_if(timers_, [](const auto& t) { return !t->alive; });
  // Each forwarded call holds its state while it runs: the object may go
  // inside its own callback.
  for (const auto& w : watches_) {
    const auto kind = w->events == POLLIN ? TFdWatch::Kind::Read : TFdWatch::Kind::Write;
    w->forward = fds.MakeFdWatch(w->fd, kind, [weak = std::weak_ptr<WatchState>(w)] {
      if (const auto state = weak.lock(); state && state->alive) state->onReady();
    });
    w->forward->SetEnabled(w->enabled);
  }
  const Clock::time_point now = Clock::now();
  for (const auto& t : timers_) {
    // A repeating timer keeps its beat: the rest of this interval first.
    t->forward = to.MakeTimer([weak = std::weak_ptr<TimerState>(t)] {
      const auto state = weak.lock();
      if (!state || !state->alive) return;
      if (state->beatPending) {
        state->beatPending = false;
        state->forward->Start(static_cast<int>(state->interval.count()), false);
      }
      state->onTimeout();
    });
    if (!t->active) continue;
    t->beatPending = !t->single;
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(t->due - now).count();
    t->forward->Start(static_cast<int>(std::clamp<long long>(rest, 0, 1 << 30)), true);
  }
  std::deque<std::function<void()>> calls;
  calls.swap(posted_);
  for (auto& call : calls) to.Post(std::move(call));
  watches_.clear();
  timers_.clear();
}

void PollBackend::ServeOnce() {
  // Calls put off come first; the loop that runs them looks again before it waits.
  if (!posted_.empty()) {
    std::deque<std::function<void()>> calls;
    calls.swap(posted_);
    for (auto& call : calls) call();
    return;
  }
  std::erase_if(watches_, [](const auto& w) { return !w->alive; });
  std::erase_if(timers_, [](const auto& t) { return !t->alive; });

  const Clock::time_point now = Clock::now();
  int timeoutMs = -1;
  for (const auto& t : timers_) {
    if (!t->active) continue;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(t->due - now).count();
    const int ms = static_cast<int>(std::clamp<long long>(wait, 0, 1 << 30));
    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
  }
  std::vector<std::shared_ptr<WatchState>> watched;
  std::vector<pollfd> fds;
  for (const auto& w : watches_) {
    if (!w->enabled) continue;
    watched.push_back(w);
    fds.push_back({w->fd, w->events, 0});
  }
  // A signal ends the wait too (EINTR); its handler has left a byte to read.
  if (poll(fds.data(), fds.size(), timeoutMs) > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
      const auto& w = watched[i];
      if (fds[i].revents == 0 || !w->alive || !w->enabled) continue;
      // A descriptor closed under its watch would be reported for ever.
      if (fds[i].revents & POLLNVAL) {
        w->enabled = false;
        continue;
      }
      w->onReady();
      // Handed over meanwhile: the windows' loop serves the rest.
      if (handedTo_) return;
    }
  }
  const Clock::time_point after = Clock::now();
  const std::vector<std::shared_ptr<TimerState>> timers = timers_;
  for (const auto& t : timers) {
    if (!t->alive || !t->active || t->due > after) continue;
    if (t->single) {
      t->active = false;
    } else {
      t->due = after + t->interval;
    }
    t->onTimeout();
    if (handedTo_) return;
  }
}

}  // namespace

TEventBackend& OwnEventBackend() {
  static PollBackend backend;
  return backend;
}

}  // namespace pimzu
