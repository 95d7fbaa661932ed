// A folder the user cannot write belongs to the package manager, or to
// whoever installed there: the run tries as it always did, and fails as it did.
#include "base/DirUnit.h"
#include "update/Elevation.h"

namespace pimzu {

std::optional<HeldFolder> HoldStagingFolder(const StagedRelease& staged) {
  return HeldFolder{ExtractFilePath(staged.file), nullptr};
}

// No apply step runs here: its command line names a drive's path.
std::optional<HeldFolder> HoldApplyFolder(const std::string&,
                                          const std::function<bool(const std::string&)>&) {
  return std::nullopt;
}

Elevation SystemElevation() {
  return {
      .mayCreateIn = [](const std::string&) { return true; },
      .stagingFolder = [] { return std::string(); },
      .apply = [](const StagedRelease&) { return ApplyAnswer::kFailed; },
  };
}

}  // namespace pimzu
