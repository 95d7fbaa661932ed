#include "ui/DownloadWindow_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/Events.h"
#include "fixtures/WinWindows_win32.h"
#include "ui/DownloadDialogDesign.h"

namespace pimzu {
namespace {

// Shows the window and, once it is up, hands it to look; then closes it.
class Shown : public TDownloadWindowEvents {
 public:
  explicit Shown(std::function<void(HWND)> look)
      : look_(std::move(look)), window_(MakeWin32DownloadWindow(*this)) {
    window_->ShowModal();
  }

 private:
  void FormShow() override { up_.Start(20, true); }
  void Look() {
    const auto dialogs = test::VisibleDialogsOfThread(GetCurrentThreadId());
    if (dialogs.size() == 1) {
      look_(dialogs.front());
    } else {
      ADD_FAILURE() << dialogs.size() << " dialogs up, not one";
    }
    window_->PostClose();
  }
  void CancelBtnClick() override {}
  bool CloseRequested() override { return true; }

  std::function<void(HWND)> look_;
  std::unique_ptr<TDownloadWindow> window_;
  TTimer up_{[this] { Look(); }};
};

RECT Scaled(design::Box box, int dpi) {
  const int left = MulDiv(box.left, dpi, 96);
  const int top = MulDiv(box.top, dpi, 96);
  return {left, top, left + MulDiv(box.width, dpi, 96), top + MulDiv(box.height, dpi, 96)};
}

// A control's place in its dialog's client pixels.
RECT PlaceOf(HWND dialog, int id) {
  RECT place{};
  GetWindowRect(GetDlgItem(dialog, id), &place);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
  return place;
}

int FontHeightOf(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfHeight;
}

void ExpectPlace(HWND dialog, int id, design::Box box, int dpi) {
  const RECT want = Scaled(box, dpi);
  const RECT got = PlaceOf(dialog, id);
  EXPECT_EQ(got.left, want.left) << "control " << id << " at " << dpi;
  EXPECT_EQ(got.top, want.top) << "control " << id << " at " << dpi;
  EXPECT_EQ(got.right, want.right) << "control " << id << " at " << dpi;
  EXPECT_EQ(got.bottom, want.bottom) << "control " << id << " at " << dpi;
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

TEST(Win32DownloadWindow, TakesTheDesignsPlacesCentredAtTheScreensDpi) {
  const int dpi = ScreenDpi();
  Shown shown([dpi](HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, MulDiv(design::kClientWidth, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(design::kClientHeight, dpi, 96));
    ExpectPlace(dialog, kPBId, design::kPB, dpi);
    ExpectPlace(dialog, kCancelBtnId, design::kCancelBtn, dpi);
    const RECT prompt = PlaceOf(dialog, kLabel1Id);
    EXPECT_EQ(prompt.left, MulDiv(design::kLabel1.left, dpi, 96));
    EXPECT_EQ(prompt.top, MulDiv(design::kLabel1.top, dpi, 96));
    EXPECT_EQ(FontHeightOf(GetDlgItem(dialog, kLabel1Id)), -MulDiv(9, dpi, 72));

    RECT frame{};
    GetWindowRect(dialog, &frame);
    const int middleX =
        GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2;
    const int middleY =
        GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2;
    EXPECT_NEAR((frame.left + frame.right) / 2, middleX, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, middleY, 1);
  });
}

// As the system tells a window dragged to a screen of twice the DPI.
TEST(Win32DownloadWindow, MovedToAScreenOfAnotherDpiItLaysItselfOutAgain) {
  const int dpi = 2 * ScreenDpi();
  Shown shown([dpi](HWND dialog) {
    RECT before{};
    GetWindowRect(dialog, &before);
    const RECT promptBefore = PlaceOf(dialog, kLabel1Id);
    const RECT suggested{before.left, before.top, before.left + 2 * (before.right - before.left),
                         before.top + 2 * (before.bottom - before.top)};
    SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

    RECT after{};
    GetWindowRect(dialog, &after);
    EXPECT_EQ(after.left, suggested.left);
    EXPECT_EQ(after.top, suggested.top);
    EXPECT_EQ(after.right, suggested.right);
    EXPECT_EQ(after.bottom, suggested.bottom);
    ExpectPlace(dialog, kPBId, design::kPB, dpi);
    ExpectPlace(dialog, kCancelBtnId, design::kCancelBtn, dpi);
    for (const int id : {kLabel1Id, kStateLblId, kCancelBtnId}) {
      EXPECT_EQ(FontHeightOf(GetDlgItem(dialog, id)), -MulDiv(9, dpi, 72)) << "control " << id;
    }
    // The prompt, measured again in the larger font, still shows whole.
    const RECT prompt = PlaceOf(dialog, kLabel1Id);
    EXPECT_EQ(prompt.left, MulDiv(design::kLabel1.left, dpi, 96));
    EXPECT_GE(prompt.bottom - prompt.top, MulDiv(design::kLabel1.height, dpi, 96));
    EXPECT_GT(prompt.right - prompt.left, 3 * (promptBefore.right - promptBefore.left) / 2);
  });
}

// The title bar and the taskbar show the program's icon, not the system's
// blank one: the exe's main icon, at the sizes the system asks for.
TEST(Win32DownloadWindow, ShowsTheProgramsIcon) {
  Shown shown([](HWND dialog) {
    for (const WPARAM kind : {ICON_BIG, ICON_SMALL}) {
      SCOPED_TRACE(kind == ICON_BIG ? "big" : "small");
      const auto icon = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, kind, 0));
      ASSERT_NE(icon, nullptr);
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP colour{};
      GetObjectW(info.hbmColor, sizeof colour, &colour);
      EXPECT_EQ(colour.bmWidth, GetSystemMetrics(kind == ICON_BIG ? SM_CXICON : SM_CXSMICON));
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
    }
  });
}

}  // namespace
}  // namespace pimzu
