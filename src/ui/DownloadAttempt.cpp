#include "ui/DownloadAttempt.h"

#include <algorithm>
#include <climits>

namespace pimzu {

DownloadOutcome JudgeAttempt(const TransferEnd& end) {
  const bool complete =
      !end.raised && end.status >= 200 && end.status <= 299 && end.bodyWhole && !end.writeFailed;
  if (complete) return kDownloadComplete;
  return end.cancelled ? kDownloadCancelled : kDownloadFailed;
}

BarState BarFor(int64_t announced, int64_t received) {
  if (announced < 0) return {0, 0};
  int shift = 0;
  while ((announced >> shift) > INT_MAX) ++shift;
  const int64_t maximum = announced >> shift;
  const int64_t value = std::clamp<int64_t>(received >> shift, 0, maximum);
  return {static_cast<int>(maximum), static_cast<int>(value)};
}

}  // namespace pimzu
