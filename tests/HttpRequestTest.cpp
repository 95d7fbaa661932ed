#include "web/HttpRequest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pimzu {
namespace {

const char kBrowserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)";

// The settings of the modification-time check and of the page fetch.
RequestSettings PageSettings() {
  RequestSettings s;
  s.accept = "*/*";
  s.connection = "close";
  s.agent = kBrowserAgent;
  s.noCache = true;
  return s;
}

// The settings of the download dialog.
RequestSettings DownloadSettings() {
  RequestSettings s;
  s.accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  s.agent = "Mozilla/3.0 (compatible)";
  return s;
}

HttpUrl Url(const std::string& text) {
  const auto url = ParseUrl(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(HttpUrl{});
}

struct RequestCase {
  std::string method;
  std::string url;
  RequestSettings settings;
  std::string bytes;
};

TEST(HttpRequest, MatchesTheClientsRequestsByteForByte) {
  const std::string pageLines =
      std::string("Accept: */*\r\nConnection: close\r\nUser-Agent: ") + kBrowserAgent + "\r\n";
  const std::string downloadLines =
      "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible)\r\n";
  const RequestCase cases[] = {
      {"HEAD", "http://updates.example.com/pimzu/pimzu.exe", PageSettings(),
       "HEAD /pimzu/pimzu.exe HTTP/1.0\r\n" + pageLines +
           "Host: updates.example.com\r\nPragma: no-cache\r\n\r\n"},
      {"HEAD", "http://127.0.0.1:8080/pimzu.exe?v=2", PageSettings(),
       "HEAD /pimzu.exe?v=2 HTTP/1.0\r\n" + pageLines +
           "Host: 127.0.0.1:8080\r\nPragma: no-cache\r\n\r\n"},
      {"GET", "http://updates.example.com/pimzu/news.html", PageSettings(),
       "GET /pimzu/news.html HTTP/1.0\r\n" + pageLines +
           "Host: updates.example.com\r\nPragma: no-cache\r\n\r\n"},
      {"GET", "http://updates.example.com:80", PageSettings(),
       "GET / HTTP/1.0\r\n" + pageLines + "Host: updates.example.com\r\nPragma: no-cache\r\n\r\n"},
      {"GET", "http://files.example.com/pimzu/pimzu-2.zip", DownloadSettings(),
       "GET /pimzu/pimzu-2.zip HTTP/1.0\r\n" + downloadLines + "Host: files.example.com\r\n\r\n"},
      {"GET", "http://files.example.com:8080/get?f=pimzu.zip", DownloadSettings(),
       "GET /get?f=pimzu.zip HTTP/1.0\r\n" + downloadLines +
           "Host: files.example.com:8080\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    EXPECT_EQ(BuildRequest(c.method, Url(c.url), c.settings), c.bytes);
  }
}

struct HostCase {
  std::string url;
  std::string host;
};

TEST(HttpRequest, HostNamesThePortUnlessItIsTheSchemesOwn) {
  const HostCase cases[] = {
      {"http://h/a", "h"},
      {"http://h:80/a", "h"},
      {"http://h:8080/a", "h:8080"},
      {"http://h:81", "h:81"},
      {"http://[::1]:8080/a", "[::1]:8080"},
      {"https://h/a", "h"},
      {"https://h:443/a", "h"},
      {"https://h:80/a", "h:80"},
      {"https://[::1]/a", "[::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildRequest("GET", Url(c.url), RequestSettings{}),
              "GET " + Url(c.url).target + " HTTP/1.0\r\nHost: " + c.host + "\r\n\r\n")
        << c.url;
  }
}

// The header lines of a request, after checking every line ends in CR LF and the last is empty.
std::set<std::string> HeaderLines(const std::string& request, std::string& requestLine) {
  std::set<std::string> lines;
  EXPECT_TRUE(request.ends_with("\r\n\r\n")) << request;
  size_t start = 0;
  for (size_t end; (end = request.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = request.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << request;
    if (start == 0) {
      requestLine = line;
    } else if (!line.empty()) {
      EXPECT_TRUE(lines.insert(line).second) << "twice: " << line;
    }
  }
  EXPECT_EQ(start, request.size()) << request;
  return lines;
}

struct SettingCase {
  const char* name;
  void (*set)(RequestSettings&);
  std::string requestLine;
  std::set<std::string> headers;
};

TEST(HttpRequest, EachSettingSendsItsOwnLine) {
  const SettingCase cases[] = {
      {"none", [](RequestSettings&) {}, "GET /a HTTP/1.0", {"Host: h"}},
      {"accept",
       [](RequestSettings& s) { s.accept = "*/*"; },
       "GET /a HTTP/1.0",
       {"Accept: */*", "Host: h"}},
      {"reference",
       [](RequestSettings& s) { s.reference = "http://h/index.html"; },
       "GET /a HTTP/1.0",
       {"Referer: http://h/index.html", "Host: h"}},
      {"connection",
       [](RequestSettings& s) { s.connection = "Keep-Alive"; },
       "GET /a HTTP/1.0",
       {"Connection: Keep-Alive", "Host: h"}},
      {"agent",
       [](RequestSettings& s) { s.agent = "pimzu"; },
       "GET /a HTTP/1.0",
       {"User-Agent: pimzu", "Host: h"}},
      {"no cache",
       [](RequestSettings& s) { s.noCache = true; },
       "GET /a HTTP/1.0",
       {"Pragma: no-cache", "Host: h"}},
      {"cookie",
       [](RequestSettings& s) { s.cookie = "id=1; lang=en"; },
       "GET /a HTTP/1.0",
       {"Cookie: id=1; lang=en", "Host: h"}},
      {"version", [](RequestSettings& s) { s.version = "1.1"; }, "GET /a HTTP/1.1", {"Host: h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestSettings settings;
    c.set(settings);
    std::string requestLine;
    const auto headers = HeaderLines(BuildRequest("GET", Url("http://h/a"), settings), requestLine);
    EXPECT_EQ(requestLine, c.requestLine);
    EXPECT_EQ(headers, c.headers);
  }
}

// Everything but what is for the proxy stays out of a CONNECT: the page's
// own request goes inside the tunnel, where the proxy cannot read it.
TEST(HttpRequest, ConnectAsksForATunnelToTheServersPort) {
  RequestSettings settings = PageSettings();
  settings.reference = "http://h/index.html";
  settings.cookie = "id=1";
  EXPECT_EQ(BuildConnect(Url("https://updates.example.com/pimzu.exe"), settings),
            std::string("CONNECT updates.example.com:443 HTTP/1.1\r\n"
                        "Host: updates.example.com:443\r\nUser-Agent: ") +
                kBrowserAgent + "\r\n\r\n");
  settings.proxyAuthorization = "Basic dTpw";
  settings.proxyConnection = "keep-alive";
  EXPECT_EQ(BuildConnect(Url("https://[::1]:8443/a"), settings),
            std::string("CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nUser-Agent: ") +
                kBrowserAgent +
                "\r\nProxy-Authorization: Basic dTpw\r\nProxy-Connection: keep-alive\r\n\r\n");
}

}  // namespace
}  // namespace pimzu
