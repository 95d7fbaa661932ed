// The download dialog's window in Qt Widgets. Tests find it and its controls
// by their object names: "FormDownFileForm", "Label1", "StateLbl", "PB",
// "CancelBtn".
#pragma once

#include <memory>

#include "ui/GuiFrontEndU.h"

namespace pimzu {

std::unique_ptr<TDownloadWindow> MakeQtDownloadWindow(TDownloadWindowEvents& events);

}  // namespace pimzu
