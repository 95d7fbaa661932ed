#include "web/TlsTrust.h"

#include <map>

#include "base/Text.h"

namespace pimzu {
namespace {

// Set by the run before its first request, read by each connection on the
// same thread.
std::map<std::string, std::string>& Pins() {
  static std::map<std::string, std::string> pins;
  return pins;
}

}  // namespace

void PinAuthority(const std::string& host, const std::string& pem) {
  if (pem.empty()) {
    Pins().erase(Lowered(host));
  } else {
    Pins()[Lowered(host)] = pem;
  }
}

std::string PinnedAuthority(const std::string& host) {
  const auto found = Pins().find(Lowered(host));
  return found == Pins().end() ? "" : found->second;
}

}  // namespace pimzu
