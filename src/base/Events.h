// The event loop of the thread that runs the program's logic and its windows,
// as the logic sees it: timers, calls put off until the event being handled
// has been, and nested loops that run until told to stop (descriptors
// watched for readiness are in FdWatch.h, where a platform has them). Two
// loops may serve them: the program's own, which needs no library, until a
// window is due, and the window system's from then on. What the program's
// own loop serves when the switch comes is handed over to the window
// system's, so requests already in flight go on under the windows.
#pragma once

#include <functional>
#include <memory>

namespace pimzu {

class TTimer {
 public:
  explicit TTimer(std::function<void()> onTimeout);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  // (Re)starts it: onTimeout in intervalMs, then every intervalMs unless single.
  void Start(int intervalMs, bool single = false);
  void Stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Serves events until Quit; loops nest, each returning when it is told to.
class TNestedLoop {
 public:
  TNestedLoop();
  ~TNestedLoop();
  TNestedLoop(const TNestedLoop&) = delete;
  TNestedLoop& operator=(const TNestedLoop&) = delete;

  void Run();
  void Quit();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Calls call once the event being handled now has been.
void PostCall(std::function<void()> call);

// What serves the objects above.
class TEventBackend {
 public:
  virtual ~TEventBackend() = default;
  virtual std::unique_ptr<TTimer::Impl> MakeTimer(std::function<void()> onTimeout) = 0;
  virtual std::unique_ptr<TNestedLoop::Impl> MakeLoop() = 0;
  virtual void Post(std::function<void()> call) = 0;
  // Whether it can serve now (the window system's loop: once its
  // application object exists).
  virtual bool Serving() const = 0;
  // From now on `to` serves what this one made and still serves.
  virtual void HandOver(TEventBackend& /*to*/) {}
};

class TTimer::Impl {
 public:
  virtual ~Impl() = default;
  virtual void Start(int intervalMs, bool single) = 0;
  virtual void Stop() = 0;
};

class TNestedLoop::Impl {
 public:
  virtual ~Impl() = default;
  virtual void Run() = 0;
  virtual void Quit() = 0;
};

// The window system's loop, registered by the code that brings the windows;
// it serves whatever is made once it is Serving.
void RegisterWindowEventBackend(TEventBackend& backend);
// The program's own loop (one per platform).
TEventBackend& OwnEventBackend();
// The one that serves what is made now.
TEventBackend& CurrentEventBackend();

// Said by the window system's code once its loop serves: the program's own
// loop hands over what it serves, which goes on under the windows.
void EventBackendChanged();

}  // namespace pimzu
