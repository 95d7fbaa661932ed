// "The application has been told to end": once said, running requests are
// aborted, new ones fail at once, and nothing more is shown or started.
#pragma once

#include <functional>

namespace pimzu {

void RequestAppEnd();
bool AppEndRequested();
// For a signal handler, or a thread of the system's: only marks the end as
// asked for (async-signal-safe), so that work running outside the event loop
// sees it at once; the caller's wake-up of the loop then calls RequestAppEnd.
void MarkAppEndFromSignal();

// Calls onEnd when the end is requested while the watch lives.
class AppEndWatch {
 public:
  explicit AppEndWatch(std::function<void()> onEnd);
  ~AppEndWatch();
  AppEndWatch(const AppEndWatch&) = delete;
  AppEndWatch& operator=(const AppEndWatch&) = delete;

 private:
  std::function<void()> onEnd_;
  friend void RequestAppEnd();
};

// Armed once, by the program's entry: once the end has been asked for, the
// process ends within graceMs (exit status 0) even when its work is held up
// in a system call, such as a flush to a stuck disk, and what an
// AbruptEndRemoval names goes with it.
void EndWithin(int graceMs);

// While it lives, remove is called if the process ends that way: on the
// watchdog's thread, while the program's own work may still be under way.
class AbruptEndRemoval {
 public:
  explicit AbruptEndRemoval(std::function<void()> remove);
  ~AbruptEndRemoval();
  AbruptEndRemoval(const AbruptEndRemoval&) = delete;
  AbruptEndRemoval& operator=(const AbruptEndRemoval&) = delete;

  // The step that takes the file out of the removal's hands (its rename into
  // place): run unless the end has been asked for, and held apart from the
  // watchdog, so that it neither runs once the end is asked for nor is undone
  // by a removal that would reach the file at its new name. Once it succeeds,
  // nothing is removed. False when it did not run or failed.
  bool FinishUnlessEnding(const std::function<bool()>& finish);

 private:
  friend void RemoveOnAbruptEnd();
  const std::function<void()> remove_;
};

}  // namespace pimzu
