// Between "told to end" and the watchdog that ends a process held up in a
// system call: the shared part says when to wake it and what to remove, each
// platform's part keeps it.
#pragma once

namespace pimzu {

// Wakes the watchdog, if one is armed; async-signal-safe.
void WakeWatchdog();
// What AbruptEndRemoval named; for the watchdog's thread.
void RemoveOnAbruptEnd();

}  // namespace pimzu
