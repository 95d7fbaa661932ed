#include "ui/DownloadWindow_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/WinText_win32.h"
#include "ui/DownloadDialogDesign.h"

namespace pimzu {
namespace {

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// A dialog template without controls or font: the controls are made in
// pixels, with a font of their own, once the dialog is there.
std::vector<WORD> DialogTemplate() {
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* dialog = reinterpret_cast<DLGTEMPLATE*>(words.data());
  dialog->style = kDialogStyle;
  words.push_back(0);  // no menu
  words.push_back(0);  // the standard dialog class
  words.push_back(0);  // no title yet
  return words;
}

// Looked up as the program runs: Windows before 10 lacks them.
template <typename Function>
Function User32Function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The dots per inch of the screen the window is on; before Windows 10 that
// of the whole desktop.
int DpiOf(HWND window) {
  static const auto dpiForWindow = User32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (dpiForWindow) {
    if (const UINT dpi = dpiForWindow(window)) return static_cast<int>(dpi);
  }
  int dpi = 96;
  if (HDC dc = GetDC(window)) {
    dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(window, dc);
  }
  return dpi;
}

// The window's size for a client size at a DPI, the frame measured at that
// DPI too; before Windows 10, at the desktop's.
RECT FrameFor(int width, int height, int dpi) {
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32Function<Adjust>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, width, height};
  if (!adjustForDpi || !adjustForDpi(&frame, kDialogStyle, FALSE, 0, dpi)) {
    AdjustWindowRectEx(&frame, kDialogStyle, FALSE, 0);
  }
  return frame;
}

// The dialog lays itself out again when it moves to a screen of another
// DPI; the system's own rescaling of dialogs would do it a second time.
void KeepDialogLayoutOurs(HWND dialog) {
  using SetBehavior = BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS, DIALOG_DPI_CHANGE_BEHAVIORS);
  static const auto setBehavior = User32Function<SetBehavior>("SetDialogDpiChangeBehavior");
  if (setBehavior) setBehavior(dialog, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
}

// The exe's own icon in the title bar and on the taskbar, where a dialog has
// none of its own. Shared icons: the system keeps and frees them.
void ShowTheProgramsIcon(HWND dialog) {
  const HINSTANCE exe = GetModuleHandleW(nullptr);
  const auto icon = [exe](int width, int height) {
    return reinterpret_cast<LPARAM>(LoadImageW(exe, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(width), GetSystemMetrics(height),
                                               LR_SHARED));
  };
  SendMessageW(dialog, WM_SETICON, ICON_BIG, icon(SM_CXICON, SM_CYICON));
  SendMessageW(dialog, WM_SETICON, ICON_SMALL, icon(SM_CXSMICON, SM_CYSMICON));
}

class Win32DownloadWindow : public TDownloadWindow {
 public:
  explicit Win32DownloadWindow(TDownloadWindowEvents& events)
      : events_(events), caption_(design::kCaption), prompt_(design::kPrompt) {}
  ~Win32DownloadWindow() override {
    if (font_) DeleteObject(font_);
  }

  void SetCaption(const std::string& text) override {
    caption_ = text;
    if (dialog_) SetWindowTextW(dialog_, Wide(text).c_str());
  }
  void SetPrompt(const std::string& text) override {
    prompt_ = text;
    if (dialog_) SetText(label1_, text, design::kLabel1);
  }
  void SetStatus(const std::string& text) override {
    // Laid out again only when the length of the text changes.
    const bool resize = text.size() != status_.size();
    status_ = text;
    SetWindowTextW(state_, Wide(text).c_str());
    if (resize) FitToText(state_, text, design::kStateLbl);
  }
  void SetBarRange(int maximum) override {
    Marquee(maximum == 0);
    if (maximum > 0) SendMessageW(bar_, PBM_SETRANGE32, 0, maximum);
  }
  void SetBarValue(int value) override { SendMessageW(bar_, PBM_SETPOS, value, 0); }
  void TransferEnded() override {
    if (!marquee_) return;
    Marquee(false);
    SendMessageW(bar_, PBM_SETRANGE32, 0, 1);
    SendMessageW(bar_, PBM_SETPOS, 0, 0);
  }
  void EnableCancel(bool enabled) override { EnableWindow(cancel_, enabled); }
  void PostClose() override {
    if (dialog_) PostMessageW(dialog_, WM_CLOSE, 0, 0);
  }
  void ShowModal() override {
    std::vector<WORD> dialog = DialogTemplate();
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                            reinterpret_cast<DLGTEMPLATE*>(dialog.data()), nullptr,
                            &Win32DownloadWindow::Proc, reinterpret_cast<LPARAM>(this));
  }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<Win32DownloadWindow*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      self->Build(dialog);
      // Before the dialog becomes visible, as the form's show event is.
      self->events_.FormShow();
      return FALSE;
    }
    auto* self = reinterpret_cast<Win32DownloadWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!self) return FALSE;
    switch (message) {
      case WM_COMMAND:
        // Esc and Enter arrive as IDCANCEL and IDOK: they do nothing. Enter on
        // the focused cancel button arrives as that button's click.
        if (LOWORD(wParam) == kCancelBtnId && HIWORD(wParam) == BN_CLICKED) {
          self->events_.CancelBtnClick();
        }
        return TRUE;
      case WM_CLOSE:
        if (self->events_.CloseRequested()) EndDialog(dialog, 0);
        return TRUE;
      case WM_DPICHANGED:
        self->Rescale(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return TRUE;
      case WM_DESTROY:
        self->dialog_ = self->label1_ = self->state_ = self->bar_ = self->cancel_ = nullptr;
        return FALSE;
      default:
        return FALSE;
    }
  }

  int Scaled(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  HWND Control(const wchar_t* cls, const std::string& text, DWORD style, int id, design::Box box) {
    HWND control = CreateWindowExW(
        0, cls, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, Scaled(box.left),
        Scaled(box.top), Scaled(box.width), Scaled(box.height), dialog_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  }

  // A label sizes itself to its text, from its place in the design.
  void FitToText(HWND label, const std::string& text, design::Box box) {
    const std::wstring wide = Wide(text);
    SIZE size{};
    if (HDC dc = GetDC(label)) {
      const HGDIOBJ old = SelectObject(dc, font_);
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
      SelectObject(dc, old);
      ReleaseDC(label, dc);
    }
    SetWindowPos(label, nullptr, Scaled(box.left), Scaled(box.top),
                 size.cx > 0 ? size.cx : Scaled(box.width),
                 std::max<int>(size.cy, Scaled(box.height)), SWP_NOZORDER);
  }

  void SetText(HWND label, const std::string& text, design::Box box) {
    SetWindowTextW(label, Wide(text).c_str());
    FitToText(label, text, box);
  }

  void Build(HWND dialog) {
    dialog_ = dialog;
    KeepDialogLayoutOurs(dialog);
    dpi_ = DpiOf(dialog);
    font_ = DialogFont(dpi_);
    SetWindowTextW(dialog, Wide(caption_).c_str());
    ShowTheProgramsIcon(dialog);

    label1_ = Control(L"STATIC", prompt_, SS_LEFT | SS_NOPREFIX, kLabel1Id, design::kLabel1);
    FitToText(label1_, prompt_, design::kLabel1);
    state_ = Control(L"STATIC", "", SS_LEFT | SS_NOPREFIX, kStateLblId, design::kStateLbl);
    bar_ = Control(PROGRESS_CLASSW, "", PBS_SMOOTH, kPBId, design::kPB);
    SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar_, PBM_SETPOS, 0, 0);
    cancel_ = Control(L"BUTTON", design::kCancel, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED,
                      kCancelBtnId, design::kCancelBtn);

    // The design's client size, and the window centred on the whole desktop,
    // never beyond its top left corner. Placed last: should the middle be on
    // a screen of another DPI, the controls are there to be laid out again.
    const RECT frame = FrameFor(Scaled(design::kClientWidth), Scaled(design::kClientHeight), dpi_);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN) +
                     std::max(0, (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN) +
                    std::max(0, (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2);
    SetWindowPos(dialog, nullptr, left, top, width, height, SWP_NOZORDER);
  }

  // Moved to a screen of another DPI: the design's places and font at that
  // DPI, in the place the system suggests.
  void Rescale(int dpi, const RECT& suggested) {
    dpi_ = dpi;
    const HFONT old = font_;
    font_ = DialogFont(dpi_);
    const std::pair<HWND, design::Box> controls[] = {{label1_, design::kLabel1},
                                                     {state_, design::kStateLbl},
                                                     {bar_, design::kPB},
                                                     {cancel_, design::kCancelBtn}};
    for (const auto& [control, box] : controls) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
      SetWindowPos(control, nullptr, Scaled(box.left), Scaled(box.top), Scaled(box.width),
                   Scaled(box.height), SWP_NOZORDER);
    }
    FitToText(label1_, prompt_, design::kLabel1);
    FitToText(state_, status_, design::kStateLbl);
    if (old) DeleteObject(old);
    SetWindowPos(dialog_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER);
  }

  // "MS Shell Dlg" is what Windows maps to the dialog font of the system's
  // language: on a Chinese Windows, one that shows Chinese.
  static HFONT DialogFont(int dpi) {
    return CreateFontW(-MulDiv(9, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
  }

  // No length known: the bar moves to show that the transfer is busy.
  void Marquee(bool on) {
    if (on == marquee_) return;
    marquee_ = on;
    // The bar hears PBM_SETMARQUEE only while it has the style.
    const LONG_PTR style = GetWindowLongPtrW(bar_, GWL_STYLE);
    if (on) SetWindowLongPtrW(bar_, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar_, PBM_SETMARQUEE, on, 30);
    if (!on) SetWindowLongPtrW(bar_, GWL_STYLE, style & ~LONG_PTR{PBS_MARQUEE});
  }

  TDownloadWindowEvents& events_;
  std::string caption_;
  std::string prompt_;
  std::string status_;
  HWND dialog_ = nullptr;
  HWND label1_ = nullptr;
  HWND state_ = nullptr;
  HWND bar_ = nullptr;
  HWND cancel_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  bool marquee_ = false;
};

}  // namespace

std::unique_ptr<TDownloadWindow> MakeWin32DownloadWindow(TDownloadWindowEvents& events) {
  return std::make_unique<Win32DownloadWindow>(events);
}

}  // namespace pimzu
