// On Windows the windows are built into the program: their code registers
// itself as it is loaded, and there is no module to look for.
#include "ui/GuiFrontEndU.h"

namespace pimzu {
namespace {

const TGuiFrontEnd*& Registered() {
  static const TGuiFrontEnd* registered = nullptr;
  return registered;
}

}  // namespace

void RegisterGuiFrontEnd(const TGuiFrontEnd& frontEnd) {
  Registered() = &frontEnd;
}

void SetGuiModulePlaces(std::vector<std::string>) {}

void PrepareGuiFrontEnd() {}

const TGuiFrontEnd* GuiFrontEnd() {
  return Registered();
}

}  // namespace pimzu
