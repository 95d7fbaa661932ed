#include "base/AppEnd.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <vector>

#include "base/Watchdog.h"

namespace pimzu {
namespace {

// How long the watchdog waits for a rename under way before it ends the process.
constexpr std::chrono::seconds kRenameWait{1};

bool endRequested = false;
volatile std::sig_atomic_t endSignalled = 0;

std::vector<AppEndWatch*>& Watches() {
  static std::vector<AppEndWatch*> watches;
  return watches;
}

// Shared with the watchdog's thread, which may use it while the process
// exits around it: it is never destroyed.
struct Removals {
  std::timed_mutex mutex;
  std::vector<AbruptEndRemoval*> pending;
};

Removals& TheRemovals() {
  static Removals* removals = new Removals;
  return *removals;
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
  WakeWatchdog();
}

AbruptEndRemoval::AbruptEndRemoval(std::function<void()> remove) : remove_(std::move(remove)) {
  Removals& r = TheRemovals();
  const std::lock_guard lock(r.mutex);
  r.pending.push_back(this);
}

// Out of the list before remove_ goes: the watchdog calls it under the lock.
AbruptEndRemoval::~AbruptEndRemoval() {
  Removals& r = TheRemovals();
  const std::lock_guard lock(r.mutex);
  std::erase(r.pending, this);
}

bool AbruptEndRemoval::FinishUnlessEnding(const std::function<bool()>& finish) {
  Removals& r = TheRemovals();
  const std::lock_guard lock(r.mutex);
  if (AppEndRequested() || !finish()) return false;
  std::erase(r.pending, this);
  return true;
}

// A rename held up in the system (a disk that has stopped answering) holds
// the lock: the process then ends without removing, as the file is either
// still the download or already in its place.
void RemoveOnAbruptEnd() {
  Removals& r = TheRemovals();
  const std::unique_lock lock(r.mutex, kRenameWait);
  if (!lock.owns_lock()) return;
  for (const AbruptEndRemoval* removal : r.pending) removal->remove_();
}

}  // namespace pimzu
