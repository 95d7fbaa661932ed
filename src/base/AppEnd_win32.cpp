// The watchdog on Windows: a thread that an event wakes; the end requests
// come from window messages and the console's control handler.
#include <windows.h>

#include <atomic>
#include <thread>

#include "base/AppEnd.h"
#include "base/Watchdog.h"

namespace pimzu {
namespace {

// Never closed: it stays usable while the process exits.
std::atomic<HANDLE> endEvent{nullptr};

}  // namespace

void WakeWatchdog() {
  if (HANDLE event = endEvent.load()) SetEvent(event);
}

void EndWithin(int graceMs) {
  if (endEvent.load()) return;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return;
  std::thread([event, graceMs] {
    WaitForSingleObject(event, INFINITE);
    Sleep(static_cast<DWORD>(graceMs));
    RemoveOnAbruptEnd();
    // As _exit does: nothing of the process runs again, no tear-down.
    TerminateProcess(GetCurrentProcess(), 0);
  }).detach();
  endEvent.store(event);
}

}  // namespace pimzu
