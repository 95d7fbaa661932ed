// URL parsing and the following of a Location from one URL.
//
// Input: the current URL, a LF, then the Location value (all of it, LFs too).
// Without a LF, the whole input is the URL and the Location is empty.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "web/HttpUrl.h"

namespace pimzu::fuzz {
namespace {

bool IsUnsafe(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

bool HasUnsafe(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return IsUnsafe(c); });
}

bool IsAbsolute(const std::string& url) {
  std::string head = url.substr(0, 8);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return head.starts_with("http://") || head.starts_with("https://");
}

std::string Rebuild(const HttpUrl& url) {
  const bool bracket = url.host.find(':') != std::string::npos;
  std::string text = url.scheme + "://" + (bracket ? "[" + url.host + "]" : url.host);
  if (url.portGiven) text += ":" + std::to_string(url.port);
  return text + url.target;
}

bool Same(const HttpUrl& a, const HttpUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port &&
         a.portGiven == b.portGiven && a.target == b.target;
}

std::optional<HttpUrl> ParseChecked(const std::string& text) {
  const std::optional<HttpUrl> url = ParseUrl(text);
  if (!url) return url;
  Require(url->scheme == "http" || url->scheme == "https", "the scheme is http or https");
  Require(!url->host.empty() && !HasUnsafe(url->host), "a host without blanks or controls");
  Require(!url->target.empty() && (url->target[0] == '/' || url->target[0] == '?'),
          "the target starts with / or ?");
  Require(!HasUnsafe(url->target), "a target without blanks or controls");
  Require(text.ends_with(url->target) || url->target == "/", "the target is the URL's tail");
  Require(url->port != 0, "a port is never 0");
  if (!url->portGiven) Require(url->port == (url->scheme == "http" ? 80 : 443), "default port");
  const std::optional<HttpUrl> again = ParseUrl(Rebuild(*url));
  Require(again && Same(*again, *url), "the parts written out again give the same parts");
  return url;
}

}  // namespace
}  // namespace pimzu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pimzu::fuzz;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string current = input.substr(0, lf);
  const std::string location = lf == std::string::npos ? "" : input.substr(lf + 1);

  const std::optional<pimzu::HttpUrl> from = ParseChecked(current);
  ParseChecked(location);
  if (!from) return 0;
  const std::string resolved = pimzu::ResolveLocation(current, location);
  if (IsAbsolute(location)) {
    Require(resolved == location, "a full address is taken whole");
    return 0;
  }
  if (HasUnsafe(location)) return 0;
  const std::optional<pimzu::HttpUrl> to = ParseChecked(resolved);
  Require(to.has_value(), "a relative Location from a URL gives a URL");
  Require(to->scheme == from->scheme && to->host == from->host && to->port == from->port,
          "a relative Location stays on the same server");
  if (location.starts_with("/")) {
    Require(to->target == location, "a Location from the root is the target");
  } else {
    Require(to->target.ends_with(location), "a relative Location ends the target");
  }
  return 0;
}
