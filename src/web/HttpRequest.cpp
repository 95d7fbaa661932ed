#include "web/HttpRequest.h"

namespace pimzu {
namespace {

void AddHeader(std::string& out, const char* name, const std::string& value) {
  if (value.empty()) return;
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string BuildRequest(const std::string& method, const HttpUrl& url, const RequestSettings& s) {
  const std::string target = s.absoluteTarget ? UrlText(url) : url.target;
  std::string out = method + " " + target + " HTTP/" + s.version + "\r\n";
  AddHeader(out, "Accept", s.accept);
  AddHeader(out, "Referer", s.reference);
  AddHeader(out, "Connection", s.connection);
  AddHeader(out, "User-Agent", s.agent);
  AddHeader(out, "Host", Authority(url));
  if (s.noCache) out += "Pragma: no-cache\r\n";
  AddHeader(out, "Cookie", s.cookie);
  AddHeader(out, "Range", s.range);
  AddHeader(out, "If-Range", s.ifRange);
  AddHeader(out, "Proxy-Authorization", s.proxyAuthorization);
  AddHeader(out, "Proxy-Connection", s.proxyConnection);
  out += "\r\n";
  return out;
}

std::string BuildConnect(const HttpUrl& url, const RequestSettings& s) {
  const std::string host =
      url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const std::string authority = host + ":" + std::to_string(url.port);
  std::string out = "CONNECT " + authority + " HTTP/1.1\r\n";
  AddHeader(out, "Host", authority);
  AddHeader(out, "User-Agent", s.agent);
  AddHeader(out, "Proxy-Authorization", s.proxyAuthorization);
  AddHeader(out, "Proxy-Connection", s.proxyConnection);
  out += "\r\n";
  return out;
}

}  // namespace pimzu
