// The Windows side of the event seam: the logic thread's message-only window
// serves timers and put-off calls, and whatever the system reports through
// window messages (socket events, name lookups done on other threads).
#pragma once

#include <windows.h>

#include <functional>

namespace pimzu {

// Made on first use, on the logic thread.
HWND EventWindow();
// A message of its own for handler, until it is unregistered. Messages for
// it that arrive later are dropped; numbers are never given out twice, so a
// late message cannot reach another handler.
UINT RegisterEventMessage(std::function<void(WPARAM, LPARAM)> handler);
void UnregisterEventMessage(UINT message);

}  // namespace pimzu
