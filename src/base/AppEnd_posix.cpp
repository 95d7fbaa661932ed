// The watchdog on POSIX systems: a thread that a semaphore wakes, which a
// signal handler may post.
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/AppEnd.h"
#include "base/Watchdog.h"

namespace pimzu {
namespace {

// Nothing here has a destructor: it stays usable while the process exits.
sem_t endSem;
std::atomic<bool> armed{false};

}  // namespace

void WakeWatchdog() {
  if (!armed.load()) return;
  const int saved = errno;
  sem_post(&endSem);
  errno = saved;
}

void EndWithin(int graceMs) {
  if (armed.load() || sem_init(&endSem, 0, 0) != 0) return;
  std::thread([graceMs] {
    while (sem_wait(&endSem) != 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
    RemoveOnAbruptEnd();
    _exit(0);
  }).detach();
  armed.store(true);
}

}  // namespace pimzu
