#include "web/ProxyRules.h"

#include <sodium.h>

#include <cctype>

#include "base/Text.h"

namespace pimzu {
namespace {

// curl's port for a proxy given without one; the system's settings mean 80.
constexpr uint16_t kVariablePort = 1080;
constexpr uint16_t kSettingPort = 80;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The non-empty pieces of s between any of the separators.
std::vector<std::string_view> Split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> pieces;
  while (!s.empty()) {
    const size_t end = s.find_first_of(separators);
    const std::string_view piece = Trimmed(s.substr(0, end));
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return pieces;
}

std::optional<std::string> PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// "host[:port]" or "[v6 address][:port]", nothing else.
std::optional<ProxyServer> HostAndPort(std::string_view s, uint16_t defaultPort) {
  ProxyServer proxy;
  std::string_view rest;
  if (s.starts_with('[')) {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    proxy.host = std::string(s.substr(1, close - 1));
    rest = s.substr(close + 1);
  } else {
    const size_t colon = s.find(':');
    proxy.host = std::string(s.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : s.substr(colon);
  }
  if (proxy.host.empty()) return std::nullopt;
  for (unsigned char c : proxy.host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return std::nullopt;
  }
  proxy.port = defaultPort;
  if (!rest.empty()) {
    if (!rest.starts_with(':')) return std::nullopt;
    const auto port = ParseDecimal(rest.substr(1));
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    proxy.port = static_cast<uint16_t>(*port);
  }
  return proxy;
}

// http://[user:password@]host[:port][/], or the same without the scheme, as
// curl takes it.
std::optional<ProxyServer> ProxyOfVariable(std::string_view text) {
  text = Trimmed(text);
  const size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) {
    if (!SameIgnoringCase(text.substr(0, scheme), "http")) return std::nullopt;
    text.remove_prefix(scheme + 3);
  }
  if (text.ends_with('/')) text.remove_suffix(1);
  std::string user;
  std::string password;
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = text.substr(0, at);
    const size_t colon = userInfo.find(':');
    const auto decodedUser = PercentDecoded(userInfo.substr(0, colon));
    const auto decodedPassword = PercentDecoded(
        colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1));
    if (!decodedUser || !decodedPassword) return std::nullopt;
    user = *decodedUser;
    password = *decodedPassword;
    text.remove_prefix(at + 1);
  }
  auto proxy = HostAndPort(text, kVariablePort);
  if (!proxy) return std::nullopt;
  proxy->user = std::move(user);
  proxy->password = std::move(password);
  return proxy;
}

// A "*" matches any run of characters; letter case aside.
bool GlobMatches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (GlobMatches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() &&
         std::tolower(static_cast<unsigned char>(pattern.front())) ==
             std::tolower(static_cast<unsigned char>(text.front())) &&
         GlobMatches(pattern.substr(1), text.substr(1));
}

}  // namespace

bool NoProxyNames(std::string_view list, const HttpUrl& url) {
  const std::string host = Lowered(url.host);
  for (std::string_view entry : Split(list, ", \t")) {
    if (entry == "*") return true;
    if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    const std::string name = Lowered(entry);
    if (name.empty()) continue;
    if (host == name) return true;
    if (host.size() > name.size() && host.ends_with(name) &&
        host[host.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

ProxyRoute RouteFromVariables(
    const std::function<std::optional<std::string>(const char*)>& variable, const HttpUrl& url,
    std::string& warning) {
  const auto first = [&variable](const char* a, const char* b) {
    auto value = variable(a);
    return value ? value : variable(b);
  };
  if (const auto noProxy = first("no_proxy", "NO_PROXY"); noProxy && NoProxyNames(*noProxy, url)) {
    return {std::nullopt};
  }
  auto setting =
      url.scheme == "https" ? first("https_proxy", "HTTPS_PROXY") : variable("http_proxy");
  if (!setting || Trimmed(*setting).empty()) setting = first("all_proxy", "ALL_PROXY");
  if (!setting || Trimmed(*setting).empty()) return {std::nullopt};
  auto proxy = ProxyOfVariable(*setting);
  if (!proxy) {
    warning = "the proxy setting is not an http://[user:password@]host[:port] address";
    return {};
  }
  return {std::move(proxy)};
}

std::optional<ProxyServer> ProxyOfSetting(std::string_view setting, std::string_view scheme,
                                          bool& unreadable) {
  const auto read = [&unreadable](std::string_view value) {
    if (value.size() >= 7 && SameIgnoringCase(value.substr(0, 7), "http://"))
      value.remove_prefix(7);
    if (value.ends_with('/')) value.remove_suffix(1);
    auto proxy = HostAndPort(value, kSettingPort);
    unreadable = !proxy;
    return proxy;
  };
  unreadable = false;
  std::optional<std::string_view> forAll;
  bool socks = false;
  for (std::string_view entry : Split(setting, "; \t")) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!forAll) forAll = entry;
      continue;
    }
    const std::string_view name = Trimmed(entry.substr(0, equals));
    socks = socks || SameIgnoringCase(name, "socks");
    if (!SameIgnoringCase(name, scheme)) continue;
    return read(Trimmed(entry.substr(equals + 1)));
  }
  if (forAll) return read(*forAll);
  // The system sends what has no entry of its own through a SOCKS proxy,
  // which this updater cannot speak: no way at all, rather than past it.
  unreadable = socks;
  return std::nullopt;
}

bool BypassNames(std::string_view list, const HttpUrl& url) {
  for (std::string_view entry : Split(list, "; \t")) {
    if (entry == "<local>") {
      if (url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos) {
        return true;
      }
      continue;
    }
    if (entry.starts_with("http://")) entry.remove_prefix(7);
    if (GlobMatches(entry, url.host)) return true;
  }
  return false;
}

ProxyRoute RouteOfAnswer(std::string_view answer) {
  ProxyRoute route;
  for (std::string_view entry : Split(answer, ";")) {
    const std::vector<std::string_view> words = Split(entry, " \t");
    if (words.size() == 1 && SameIgnoringCase(words[0], "direct")) {
      route.push_back(std::nullopt);
    } else if (words.size() == 1 || (words.size() == 2 && (SameIgnoringCase(words[0], "proxy") ||
                                                           SameIgnoringCase(words[0], "http")))) {
      if (auto proxy = HostAndPort(words.back(), kSettingPort)) route.push_back(std::move(proxy));
    }
  }
  return route;
}

std::string BasicCredentials(const ProxyServer& proxy) {
  const std::string plain = proxy.user + ":" + proxy.password;
  std::string encoded(sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();  // the terminating NUL
  return "Basic " + encoded;
}

}  // namespace pimzu
