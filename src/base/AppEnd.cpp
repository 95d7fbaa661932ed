#include "base/AppEnd.h"

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <thread>
#include <vector>

namespace pimzu {
namespace {

bool endRequested = false;
volatile std::sig_atomic_t endSignalled = 0;

std::vector<AppEndWatch*>& Watches() {
  static std::vector<AppEndWatch*> watches;
  return watches;
}

// What the watchdog thread and a signal handler share: nothing here has a
// destructor, so it stays usable while the process exits around them.
sem_t endSem;
std::atomic<bool> watchdogArmed{false};

struct Removal {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
  uint64_t device;
  uint64_t inode;
};
Removal removals[4];

void WakeWatchdog() {
  if (watchdogArmed.load()) sem_post(&endSem);
}

void RemoveNamedFiles() {
  for (Removal& r : removals) {
    if (!r.used.load()) continue;
    struct stat st;
    if (lstat(r.path, &st) == 0 && st.st_dev == r.device && st.st_ino == r.inode) unlink(r.path);
  }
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
  WakeWatchdog();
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
  const int saved = errno;
  WakeWatchdog();
  errno = saved;
}

void EndWithin(int graceMs) {
  if (watchdogArmed.load() || sem_init(&endSem, 0, 0) != 0) return;
  std::thread([graceMs] {
    while (sem_wait(&endSem) != 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
    RemoveNamedFiles();
    _exit(0);
  }).detach();
  watchdogArmed.store(true);
}

AbruptEndRemoval::AbruptEndRemoval(const std::string& path, uint64_t device, uint64_t inode)
    : slot_(-1) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < static_cast<int>(std::size(removals)); ++i) {
    Removal& r = removals[i];
    if (r.used.load()) continue;
    std::copy(path.begin(), path.end(), r.path);
    r.path[path.size()] = '\0';
    r.device = device;
    r.inode = inode;
    r.used.store(true);
    slot_ = i;
    return;
  }
}

AbruptEndRemoval::~AbruptEndRemoval() {
  if (slot_ >= 0) removals[slot_].used.store(false);
}

}  // namespace pimzu
