// How the user's proxy settings read, as plain text rules: the variables curl
// reads on Linux, and the strings of the system's settings and of a proxy
// auto-configuration answer on Windows. Which settings there are is the
// system's business (web/ProxyChoice.h); what they say is decided here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/HttpUrl.h"

namespace pimzu {

struct ProxyServer {
  std::string host;
  uint16_t port = 0;
  // For a proxy that asks who the user is (Basic); empty when none is set.
  std::string user;
  std::string password;
};

// The ways to try, in order; an empty entry is a direct connection.
using ProxyRoute = std::vector<std::optional<ProxyServer>>;

// The variables as curl reads them: no_proxy (or NO_PROXY), then for an
// http URL http_proxy (never HTTP_PROXY, which a web server's CGI sets from
// a request header), for an https one https_proxy (or HTTPS_PROXY), then
// all_proxy (or ALL_PROXY). variable gives a variable's
// value, nothing when it is not set. A proxy that does not read as
// http://[user:password@]host[:port] gives no way at all, and warning says why.
ProxyRoute RouteFromVariables(
    const std::function<std::optional<std::string>(const char*)>& variable, const HttpUrl& url,
    std::string& warning);

// Whether no_proxy's list (names, domain suffixes with or without a leading
// dot, addresses, "*"; comma-separated, letter case aside) names url's host.
bool NoProxyNames(std::string_view list, const HttpUrl& url);

// The proxy for the URLs of a scheme ("http", "https") in the system's
// setting: "host:port" for all of them, or entries "scheme=host:port" parted
// by ";" or blanks, of which the scheme's own counts. Nothing with unreadable
// false when no entry is for the scheme; nothing with it true when the one
// that is does not read as [http://]host[:port][/], or when a SOCKS entry
// ("socks=host:port") would take the URL instead.
std::optional<ProxyServer> ProxyOfSetting(std::string_view setting, std::string_view scheme,
                                          bool& unreadable);

// Whether the system's bypass list (entries parted by ";" or blanks, "*"
// wildcards, "<local>" for a name without a dot) names url's host.
bool BypassNames(std::string_view list, const HttpUrl& url);

// An auto-configuration answer: "PROXY host:port", "DIRECT", or bare
// "host:port" entries, parted by ";" or blanks, tried in that order.
ProxyRoute RouteOfAnswer(std::string_view answer);

// "Basic " and base64 of user:password, for Proxy-Authorization.
std::string BasicCredentials(const ProxyServer& proxy);

}  // namespace pimzu
