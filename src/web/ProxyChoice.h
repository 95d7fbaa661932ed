// Which way a request goes out, from the user's own proxy settings: the
// variables curl reads on Linux, the system's settings on Windows (manual,
// automatic detection, a configuration script). The settings are the run's
// own (the environment, or the system's read once); every request of it asks
// here for each host it goes to, and what a discovery found for a host holds
// for the rest of the run.
#pragma once

#include <string>
#include <utility>

#include "web/HttpUrl.h"
#include "web/ProxyRules.h"

namespace pimzu {

enum class ProxyOrigin {
  None,           // no proxy is set: direct
  Variable,       // http_proxy, all_proxy (Linux)
  SystemSetting,  // the user's manual proxy setting (Windows)
  AutoConfig,     // the answer of a configuration script at a URL that was set (Windows)
  Discovered,     // the answer of automatic detection, which anyone on the network can give
};

struct ProxyAnswer {
  ProxyAnswer() = default;
  ProxyAnswer(ProxyRoute route, ProxyOrigin origin) : route(std::move(route)), origin(origin) {}

  ProxyRoute route;  // empty: direct
  ProxyOrigin origin = ProxyOrigin::None;
  // Why the way cannot be told (a setting that does not read): the request
  // then fails rather than go past the proxy the user set.
  std::string refusal;
};

// The way for url. deadlineMs bounds a discovery that can take seconds (a
// configuration script found on the network); 0 bounds it by 15 s. Where the
// settings cannot be read or the discovery fails, the way is the manual
// setting's, or direct; a setting that names a proxy in a form that does not
// read gives a refusal instead.
ProxyAnswer ProxiesFor(const HttpUrl& url, int deadlineMs);

// For the run log: "direct", "variable", "system setting", "configuration script",
// "automatic detection".
const char* ProxyOriginName(ProxyOrigin origin);

}  // namespace pimzu
