// The bytes of one HTTP request, from the client's settings.
#pragma once

#include <string>

#include "web/HttpUrl.h"

namespace pimzu {

// The browser the page fetch and the modification-time query present as.
inline constexpr char kBrowserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)";

struct RequestSettings {
  std::string version = "1.0";
  std::string accept;
  std::string reference;  // Referer
  std::string connection;
  std::string agent;
  bool noCache = false;
  std::string cookie;
  // A part of the file (Range), and the validator that part is of (If-Range).
  std::string range;
  std::string ifRange;
  // Through a proxy: the request line carries the whole URL, and the proxy
  // may be told who the user is (a Proxy-Authorization value).
  bool absoluteTarget = false;
  std::string proxyAuthorization;
  // "keep-alive" while a login to the proxy needs its connection kept.
  std::string proxyConnection;
};

// A setting left empty sends no line.
std::string BuildRequest(const std::string& method, const HttpUrl& url, const RequestSettings& s);
// A proxy asked for a tunnel to the URL's server: only the agent and what is
// for the proxy (its authorization, its connection) are taken from s.
std::string BuildConnect(const HttpUrl& url, const RequestSettings& s);

}  // namespace pimzu
