// No integrated login here: a proxy that asks is answered with the Basic
// credentials of the setting, or not at all.
#include "web/ProxyLogin.h"

namespace pimzu {

std::unique_ptr<TProxyLogin> StartProxyLogin(const std::vector<std::string>&, const std::string&) {
  return nullptr;
}

}  // namespace pimzu
