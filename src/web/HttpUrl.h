// Absolute http URLs: taking one apart, and following a Location from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pimzu {

struct HttpUrl {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // as written, without IPv6 brackets
  uint16_t port = 80;
  bool portGiven = false;
  std::string target;  // from the first "/" or "?" after the authority; "/" when empty
};

// Nothing when the text is not an absolute http(s) URL, or holds a blank or
// a control character (it would otherwise reach the request line).
std::optional<HttpUrl> ParseUrl(const std::string& url);

// The host as a Host header names it: an IPv6 address in brackets, and the
// port unless it is the scheme's own.
std::string Authority(const HttpUrl& url);
// The address from its parts (a user or password never parses into them).
std::string UrlText(const HttpUrl& url);

// The address a Location value leads to from the current URL: a full http(s)
// address is taken whole, one starting with "/" stays on the same server,
// anything else is relative to the directory of the current path.
std::string ResolveLocation(const std::string& currentUrl, const std::string& location);

}  // namespace pimzu
