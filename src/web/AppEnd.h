// "The application has been told to end": once said, running requests are
// aborted, new ones fail at once, and nothing more is shown or started.
#pragma once

#include <functional>

namespace pimzu {

void RequestAppEnd();
bool AppEndRequested();
// For a signal handler: only marks the end as asked for (async-signal-safe),
// so that work running outside the event loop sees it at once; the handler's
// wake-up of the loop then calls RequestAppEnd.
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

}  // namespace pimzu
