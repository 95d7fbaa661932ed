// The watchdog on Windows: a thread that an event wakes; the end requests
// come from window messages and the console's control handler.
#include <windows.h>

#include <atomic>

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
  struct Grace {
    HANDLE event;
    DWORD ms;
  };
  auto* grace = new Grace{event, static_cast<DWORD>(graceMs)};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* arg) -> DWORD {
        const Grace g = *static_cast<Grace*>(arg);
        delete static_cast<Grace*>(arg);
        WaitForSingleObject(g.event, INFINITE);
        Sleep(g.ms);
        RemoveOnAbruptEnd();
        // As _exit does: nothing of the process runs again, no tear-down.
        TerminateProcess(GetCurrentProcess(), 0);
        return 0;
      },
      grace, 0, nullptr);
  if (!thread) {
    delete grace;
    CloseHandle(event);
    return;
  }
  CloseHandle(thread);
  endEvent.store(event);
}

}  // namespace pimzu
