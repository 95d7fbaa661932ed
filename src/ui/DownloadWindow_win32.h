// The download dialog's window in Win32: a modal dialog whose controls take
// the design's places in pixels, scaled with the screen's dots per inch.
// Tests find its controls by these ids.
#pragma once

#include <memory>

#include "ui/GuiFrontEndU.h"

namespace pimzu {

inline constexpr int kLabel1Id = 101;
inline constexpr int kStateLblId = 102;
inline constexpr int kPBId = 103;
inline constexpr int kCancelBtnId = 104;

std::unique_ptr<TDownloadWindow> MakeWin32DownloadWindow(TDownloadWindowEvents& events);

}  // namespace pimzu
