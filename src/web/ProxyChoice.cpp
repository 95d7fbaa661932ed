#include "web/ProxyChoice.h"

namespace pimzu {

const char* ProxyOriginName(ProxyOrigin origin) {
  switch (origin) {
    case ProxyOrigin::Variable:
      return "variable";
    case ProxyOrigin::SystemSetting:
      return "system setting";
    case ProxyOrigin::AutoConfig:
      return "configuration script";
    case ProxyOrigin::Discovered:
      return "automatic detection";
    default:
      return "direct";
  }
}

}  // namespace pimzu
