// The program's event loop on Windows: the thread's message queue. A nested
// loop dispatches every message of the thread, so message boxes and dialogs
// stay live while a request waits, and theirs serve our timers and sockets.
#include <windows.h>

#include <deque>
#include <map>

#include "base/EventWindow_win32.h"
#include "base/Events.h"

namespace pimzu {
namespace {

constexpr UINT kCallMessage = WM_APP;
constexpr UINT kFirstHandlerMessage = WM_APP + 1;
constexpr UINT kLastHandlerMessage = 0xBFFF;

struct TimerState {
  std::function<void()> onTimeout;
  bool single = false;
  bool active = false;
};

struct WindowState {
  HWND window = nullptr;
  UINT_PTR nextTimer = 1;
  std::map<UINT_PTR, TimerState*> timers;
  std::deque<std::function<void()>> calls;
  UINT nextMessage = kFirstHandlerMessage;
  std::map<UINT, std::function<void(WPARAM, LPARAM)>> handlers;
};

WindowState& State() {
  static WindowState state;
  return state;
}

LRESULT CALLBACK EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowState& s = State();
  if (message == WM_TIMER) {
    const auto found = s.timers.find(static_cast<UINT_PTR>(wParam));
    if (found == s.timers.end()) return 0;
    TimerState* timer = found->second;
    if (timer->single) {
      KillTimer(window, found->first);
      timer->active = false;
    }
    // Copied: the callback may destroy the timer that called it.
    const std::function<void()> onTimeout = timer->onTimeout;
    onTimeout();
    return 0;
  }
  if (message == kCallMessage) {
    if (s.calls.empty()) return 0;
    std::function<void()> call = std::move(s.calls.front());
    s.calls.pop_front();
    call();
    return 0;
  }
  if (message >= kFirstHandlerMessage && message <= kLastHandlerMessage) {
    const auto found = s.handlers.find(message);
    if (found == s.handlers.end()) return 0;
    const std::function<void(WPARAM, LPARAM)> handler = found->second;
    handler(wParam, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class WinTimer : public TTimer::Impl {
 public:
  explicit WinTimer(std::function<void()> onTimeout) : id_(State().nextTimer++) {
    state_.onTimeout = std::move(onTimeout);
    State().timers[id_] = &state_;
  }
  ~WinTimer() override {
    Stop();
    State().timers.erase(id_);
  }
  void Start(int intervalMs, bool single) override {
    state_.single = single;
    state_.active = true;
    SetTimer(EventWindow(), id_, static_cast<UINT>(intervalMs > 0 ? intervalMs : 0), nullptr);
  }
  void Stop() override {
    if (state_.active) KillTimer(EventWindow(), id_);
    state_.active = false;
  }

 private:
  UINT_PTR id_;
  TimerState state_;
};

class WinLoop : public TNestedLoop::Impl {
 public:
  void Run() override {
    while (!quit_) {
      MSG msg;
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // Someone asked the thread to quit: the loops outside see it too.
        if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      // Tab, Space and Enter work in the dialog while a request it made waits.
      if (HWND active = GetActiveWindow(); active && IsDialogMessageW(active, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  void Quit() override {
    quit_ = true;
    // A loop waiting in GetMessage looks at its flag again.
    PostMessageW(EventWindow(), WM_NULL, 0, 0);
  }

 private:
  bool quit_ = false;
};

class WinBackend : public TEventBackend {
 public:
  std::unique_ptr<TTimer::Impl> MakeTimer(std::function<void()> onTimeout) override {
    return std::make_unique<WinTimer>(std::move(onTimeout));
  }
  std::unique_ptr<TNestedLoop::Impl> MakeLoop() override { return std::make_unique<WinLoop>(); }
  void Post(std::function<void()> call) override {
    State().calls.push_back(std::move(call));
    PostMessageW(EventWindow(), kCallMessage, 0, 0);
  }
  bool Serving() const override { return true; }
};

}  // namespace

HWND EventWindow() {
  WindowState& s = State();
  if (s.window) return s.window;
  WNDCLASSW cls{};
  cls.lpfnWndProc = EventWindowProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"pimzu_l.events";
  RegisterClassW(&cls);
  s.window = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             cls.hInstance, nullptr);
  return s.window;
}

UINT RegisterEventMessage(std::function<void(WPARAM, LPARAM)> handler) {
  WindowState& s = State();
  const UINT message = s.nextMessage++;
  s.handlers[message] = std::move(handler);
  return message;
}

void UnregisterEventMessage(UINT message) {
  State().handlers.erase(message);
}

TEventBackend& OwnEventBackend() {
  static WinBackend backend;
  return backend;
}

}  // namespace pimzu
