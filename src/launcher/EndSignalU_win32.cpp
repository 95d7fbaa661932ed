// Being told to end on Windows: logoff or shutdown, a close request (what
// taskkill sends without /F) and, when started from a console, its control
// events. The first two reach top-level windows only, so a hidden one of our
// own waits for them.
#include <windows.h>

#include "base/AppEnd.h"
#include "launcher/EndSignalU.h"
#include "launcher/EndSignalU_win32.h"

namespace pimzu {
namespace {

constexpr UINT kConsoleEnd = WM_APP;
HWND endWindow = nullptr;

LRESULT CALLBACK EndWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The session may end; the run ends with it, showing and starting nothing.
      RequestAppEnd();
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) RequestAppEnd();
      return 0;
    case WM_CLOSE:
    case kConsoleEnd:
      RequestAppEnd();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// On a thread of the console's: only marks, then hands the rest to the window.
BOOL WINAPI OnConsoleEvent(DWORD) {
  MarkAppEndFromSignal();
  PostMessageW(endWindow, kConsoleEnd, 0, 0);
  return TRUE;
}

}  // namespace

void WatchEndSignals() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = EndWindowProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = kEndWindowClass;
  RegisterClassW(&cls);
  // Top-level and never shown: end-session messages reach no message-only window.
  endWindow = CreateWindowExW(0, cls.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, cls.hInstance, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace pimzu
