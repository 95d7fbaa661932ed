// "The application has been told to end": once said, running requests are
// aborted, new ones fail at once, and nothing more is shown or started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Armed once, by the program's entry: once the end has been asked for, the
// process ends within graceMs (exit status 0) even when its work is held up
// in a system call, such as a flush to a stuck disk, and what an
// AbruptEndRemoval names goes with it.
void EndWithin(int graceMs);

// While it lives, the file at path is removed if the process ends that way,
// provided the entry there is still the file with this identity.
class AbruptEndRemoval {
 public:
  AbruptEndRemoval(const std::string& path, uint64_t device, uint64_t inode);
  ~AbruptEndRemoval();
  AbruptEndRemoval(const AbruptEndRemoval&) = delete;
  AbruptEndRemoval& operator=(const AbruptEndRemoval&) = delete;

 private:
  int slot_;
};

}  // namespace pimzu
