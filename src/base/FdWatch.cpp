#include "base/FdWatch.h"

#include "base/Events.h"

namespace pimzu {

// Every loop that serves on a POSIX system watches descriptors too.
TFdWatch::TFdWatch(int fd, Kind kind, std::function<void()> onReady)
    : impl_(dynamic_cast<TFdWatchBackend&>(CurrentEventBackend())
                .MakeFdWatch(fd, kind, std::move(onReady))) {}

TFdWatch::~TFdWatch() = default;

void TFdWatch::SetEnabled(bool enabled) {
  impl_->SetEnabled(enabled);
}

}  // namespace pimzu
