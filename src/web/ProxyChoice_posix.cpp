// The variables of the run's environment, which do not change during it; a
// setting that does not read fails each request, and is said on standard
// error once.
#include <cstdio>
#include <cstdlib>

#include "web/ProxyChoice.h"

namespace pimzu {

ProxyAnswer ProxiesFor(const HttpUrl& url, int) {
  std::string warning;
  ProxyAnswer answer;
  answer.route = RouteFromVariables(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
      },
      url, warning);
  static bool warned = false;
  if (!warning.empty() && !warned) {
    warned = true;
    std::fprintf(stderr, "pimzu_l: %s\n", warning.c_str());
  }
  if (answer.route.empty()) answer.refusal = warning;
  if (answer.route.size() == 1 && answer.route.front()) answer.origin = ProxyOrigin::Variable;
  return answer;
}

}  // namespace pimzu
