#include "update/Elevation.h"

namespace pimzu {

std::optional<StagedRelease> ApplyRequestOf(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != kApplyArgument || args[1].empty() || args[2].empty()) {
    return std::nullopt;
  }
  return StagedRelease{args[1], args[2]};
}

}  // namespace pimzu
