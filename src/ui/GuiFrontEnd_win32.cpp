// The windows in Win32: message boxes and the download dialog, built into the
// program and registered as it is loaded.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <string_view>

#include "base/AppEnd.h"
#include "base/WinText_win32.h"
#include "ui/DownloadWindow_win32.h"
#include "ui/GuiFrontEndU.h"
#include "ui/MsgBoxU.h"

namespace pimzu {
namespace {

// Whether the process's windows reach a screen: those of a service, of a
// task run while nobody is logged on, or of a remote shell are made on a
// window station that nobody sees, where a box would wait for ever.
bool OnAVisibleWindowStation() {
  USEROBJECTFLAGS flags{};
  DWORD size = 0;
  return GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                   &size) &&
         (flags.dwFlags & WSF_VISIBLE);
}

// A window can be shown only where there is a desktop someone sees.
bool EnsureGui() {
  static const bool windowsShown = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HWND probe = OnAVisibleWindowStation()
                     ? CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr)
                     : nullptr;
    if (!probe) {
      std::fprintf(stderr,
                   "pimzu_l: no window can be shown here (no desktop to show it on); no update is "
                   "made, and what a window would have said is written here\n");
      return false;
    }
    DestroyWindow(probe);
    return true;
  }();
  return windowsShown;
}

// With the system's calling convention, which on x86 a lambda does not have.
BOOL CALLBACK CloseIfDialog(HWND window, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (std::wstring_view(cls) == L"#32770") PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// The dialogs of this thread, message boxes among them, as if dismissed.
void CloseThreadDialogs() {
  EnumThreadWindows(GetCurrentThreadId(), CloseIfDialog, 0);
}

// Task-modal, so that no other window of ours takes input meanwhile, and
// brought to the front, as the program has no window of its own to come from.
void ShowBox(BoxKind kind, const std::string& text) {
  UINT flags = MB_OK | MB_TASKMODAL | MB_SETFOREGROUND;
  if (kind == BoxKind::Info) flags |= MB_ICONINFORMATION;
  if (kind == BoxKind::Error) flags |= MB_ICONERROR;
  const std::wstring title = kind == BoxKind::Info ? L"" : Wide(kAppTitle);
  // Told to end while the box is up: it goes, as if dismissed.
  const AppEndWatch watch([] { CloseThreadDialogs(); });
  MessageBoxW(nullptr, Wide(text).c_str(), title.c_str(), flags);
}

const TGuiFrontEnd kWin32FrontEnd{EnsureGui, ShowBox, MakeWin32DownloadWindow};
const bool registered = (RegisterGuiFrontEnd(kWin32FrontEnd), true);

}  // namespace
}  // namespace pimzu
