#include "web/HttpUrl.h"

#include <algorithm>
#include <cctype>

#include "base/Text.h"

namespace pimzu {
namespace {

bool IsUnsafe(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

// "http://" or "https://" in any letter case; its length, or 0.
size_t SchemePrefix(const std::string& url) {
  const std::string head = Lowered(url.substr(0, 8));
  if (head.starts_with("http://")) return 7;
  if (head.starts_with("https://")) return 8;
  return 0;
}

bool ParsePort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// The scheme and authority of an absolute URL: everything before its target.
std::string Origin(const std::string& url) {
  const size_t start = SchemePrefix(url);
  const size_t end = url.find_first_of("/?", start);
  return url.substr(0, end);
}

}  // namespace

std::optional<HttpUrl> ParseUrl(const std::string& url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return IsUnsafe(c); })) return {};
  const size_t start = SchemePrefix(url);
  if (start == 0) return {};
  HttpUrl parts;
  parts.scheme = start == 7 ? "http" : "https";
  const size_t end = std::min(url.find_first_of("/?", start), url.size());
  const std::string authority = url.substr(start, end - start);
  parts.target = end < url.size() ? url.substr(end) : "/";

  std::string portText;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return {};
    parts.host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return {};
      portText = rest.substr(1);
      parts.portGiven = true;
    }
  } else {
    // Only a bracketed IPv6 host may hold a colon; any other one starts the port.
    const size_t colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      portText = authority.substr(colon + 1);
      parts.portGiven = true;
    }
  }
  if (parts.host.empty() || parts.host.find_first_of("@[]") != std::string::npos) return {};
  if (parts.portGiven && !ParsePort(portText, parts.port)) return {};
  if (!parts.portGiven) parts.port = parts.scheme == "http" ? 80 : 443;
  return parts;
}

std::string Authority(const HttpUrl& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != (url.scheme == "https" ? 443 : 80)) host += ":" + std::to_string(url.port);
  return host;
}

std::string UrlText(const HttpUrl& url) {
  return url.scheme + "://" + Authority(url) + url.target;
}

std::string ResolveLocation(const std::string& currentUrl, const std::string& location) {
  if (SchemePrefix(location) != 0) return location;
  const std::string origin = Origin(currentUrl);
  if (location.starts_with("/")) return origin + location;
  std::string path = currentUrl.substr(origin.size());
  path = path.substr(0, path.find('?'));
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  return origin + dir + location;
}

}  // namespace pimzu
