#include "web/ProxyRules.h"

#include <gtest/gtest.h>

#include <map>

namespace pimzu {
namespace {

HttpUrl Url(const std::string& text) {
  return *ParseUrl(text);
}

std::string Shown(const ProxyRoute& route) {
  std::string out;
  for (const auto& entry : route) {
    if (!out.empty()) out += "; ";
    out += entry ? entry->host + ":" + std::to_string(entry->port) : "DIRECT";
    if (entry && !entry->user.empty()) out += " as " + entry->user + "/" + entry->password;
  }
  return out;
}

TEST(RouteFromVariables, TheVariablesAsCurlReadsThem) {
  using Variables = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Variables variables;
    std::string url;
    std::string route;
    bool warned = false;
  };
  const Case cases[] = {
      {"none", {}, "http://update.example/f", "DIRECT"},
      {"http_proxy",
       {{"http_proxy", "http://proxy.corp:3128"}},
       "http://u.example/f",
       "proxy.corp:3128"},
      {"no port: curl's 1080",
       {{"http_proxy", "http://proxy.corp"}},
       "http://u.example/f",
       "proxy.corp:1080"},
      {"no scheme, as curl takes it",
       {{"http_proxy", "proxy.corp:8080"}},
       "http://u.example/f",
       "proxy.corp:8080"},
      {"a trailing slash",
       {{"http_proxy", "http://proxy.corp:8080/"}},
       "http://u.example/f",
       "proxy.corp:8080"},
      {"credentials, percent-decoded",
       {{"http_proxy", "http://me%40corp:p%3Ass@proxy:8080"}},
       "http://u.example/f",
       "proxy:8080 as me@corp/p:ss"},
      {"an IPv6 proxy", {{"http_proxy", "http://[::1]:3128"}}, "http://u.example/f", "::1:3128"},
      // A web server's CGI sets HTTP_PROXY from a request's Proxy header.
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "http://evil:1"}}, "http://u.example/f", "DIRECT"},
      {"all_proxy", {{"all_proxy", "http://all:1"}}, "http://u.example/f", "all:1"},
      {"ALL_PROXY", {{"ALL_PROXY", "http://all:2"}}, "http://u.example/f", "all:2"},
      {"http_proxy before all_proxy",
       {{"http_proxy", "http://h:1"}, {"all_proxy", "http://a:2"}},
       "http://u.example/f",
       "h:1"},
      {"an empty http_proxy",
       {{"http_proxy", ""}, {"all_proxy", "http://a:2"}},
       "http://u.example/f",
       "a:2"},
      // A setting that does not read gives no way: going direct would pass
      // the proxy the user set (a privacy proxy among them).
      {"another scheme", {{"http_proxy", "socks5://s:1080"}}, "http://u.example/f", "", true},
      {"socks5h in all_proxy",
       {{"all_proxy", "socks5h://s:1080"}},
       "https://u.example/f",
       "",
       true},
      {"a path", {{"http_proxy", "http://p:3128/path"}}, "http://u.example/f", "", true},
      {"junk", {{"http_proxy", "http://pro xy:80"}}, "http://u.example/f", "", true},
      {"junk with credentials",
       {{"http_proxy", "http://me:s3cret@pro xy:80"}},
       "http://u.example/f",
       "",
       true},
      {"a port out of range", {{"http_proxy", "http://p:70000"}}, "http://u.example/f", "", true},
      {"no_proxy names the host",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "u.example"}},
       "http://u.example/f",
       "DIRECT"},
      {"NO_PROXY",
       {{"http_proxy", "http://p:1"}, {"NO_PROXY", "u.example"}},
       "http://u.example/f",
       "DIRECT"},
      {"no_proxy before NO_PROXY",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "u.example"}},
       "http://u.example/f",
       "p:1"},
      {"https_proxy for https",
       {{"http_proxy", "http://h:1"}, {"https_proxy", "http://s:2"}},
       "https://u.example/f",
       "s:2"},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://s:2"}}, "https://u.example/f", "s:2"},
      {"https_proxy before HTTPS_PROXY",
       {{"https_proxy", "http://s:2"}, {"HTTPS_PROXY", "http://t:3"}},
       "https://u.example/f",
       "s:2"},
      {"http_proxy is not for https",
       {{"http_proxy", "http://h:1"}},
       "https://u.example/f",
       "DIRECT"},
      {"https_proxy is not for http",
       {{"https_proxy", "http://s:2"}},
       "http://u.example/f",
       "DIRECT"},
      {"all_proxy for https", {{"all_proxy", "http://a:2"}}, "https://u.example/f", "a:2"},
      {"no_proxy for https",
       {{"https_proxy", "http://s:2"}, {"no_proxy", "u.example"}},
       "https://u.example/f",
       "DIRECT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string warning;
    const auto route = RouteFromVariables(
        [&c](const char* name) -> std::optional<std::string> {
          const auto it = c.variables.find(name);
          return it == c.variables.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        Url(c.url), warning);
    EXPECT_EQ(Shown(route), c.route);
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
    EXPECT_EQ(warning.find("s3cret"), std::string::npos) << "a password in the warning";
  }
}

TEST(NoProxyNames, NamesSuffixesAddressesAndAll) {
  struct Case {
    const char* list;
    const char* url;
    bool named;
  };
  const Case cases[] = {
      {"example.com", "http://example.com/", true},
      {"example.com", "http://www.example.com/", true},
      {".example.com", "http://www.example.com/", true},
      {".example.com", "http://example.com/", true},
      {"example.com", "http://badexample.com/", false},
      {"EXAMPLE.com", "http://www.Example.COM/", true},
      {"a.test, b.test ,c.test", "http://b.test/", true},
      {"a.test,,", "http://b.test/", false},
      {"*", "http://anything/", true},
      {"*.test", "http://a.test/", false},
      {"127.0.0.1", "http://127.0.0.1:18457/", true},
      {"127.0.0.1", "http://127.0.0.10/", false},
      {"::1", "http://[::1]/", true},
      {"[::1]", "http://[::1]/", true},
      {"", "http://a.test/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.url);
    EXPECT_EQ(NoProxyNames(c.list, Url(c.url)), c.named);
  }
}

TEST(SystemSetting, TheProxyForTheSchemeAndTheBypassList) {
  struct Case {
    const char* setting;
    std::string http, https;
  };
  const Case settings[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080", "127.0.0.1:8080"},
      {"proxy.corp", "proxy.corp:80", "proxy.corp:80"},
      {"http=web:3128;https=secure:3129", "web:3128", "secure:3129"},
      {"https=secure:3129 http=web:3128", "web:3128", "secure:3129"},
      {"ftp=f:21;all:8000", "all:8000", "all:8000"},
      {"https=secure:3129", "", "secure:3129"},
      {"http=web:3128", "web:3128", ""},
      {"HTTPS=secure:3129", "", "secure:3129"},
      {"http://web:3128", "web:3128", "web:3128"},
      {"", "", ""},
      // What does not read is no way at all, rather than the way past it.
      {"http=web:99999;https=secure:3129", "unreadable", "secure:3129"},
      {"socks=s:1080", "unreadable", "unreadable"},
      {"socks=s:1080;https=secure:3129", "unreadable", "secure:3129"},
      {"HTTP://web:3128/", "web:3128", "web:3128"},
      {"https://web:3128", "unreadable", "unreadable"},
      {"http://web:3128/path", "unreadable", "unreadable"},
      {"https=socks5://s:1080", "", "unreadable"},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.setting);
    for (const auto& [scheme, expected] :
         {std::pair{"http", c.http}, std::pair{"https", c.https}}) {
      bool unreadable = true;
      const auto proxy = ProxyOfSetting(c.setting, scheme, unreadable);
      EXPECT_EQ(unreadable ? "unreadable"
                : proxy    ? proxy->host + ":" + std::to_string(proxy->port)
                           : "",
                expected)
          << scheme;
      EXPECT_FALSE(unreadable && proxy);
    }
  }
  struct Bypass {
    const char* list;
    const char* url;
    bool bypassed;
  };
  const Bypass bypasses[] = {
      {"<local>", "http://intranet/", true},
      {"<local>", "http://intranet.corp/", false},
      {"other.test;127.0.0.2;<local>", "http://127.0.0.2/", true},
      {"*.internal", "http://a.b.internal/", true},
      {"*.internal", "http://internal/", false},
      {"10.*", "http://10.1.2.3/", true},
      {"10.*", "http://110.1.2.3/", false},
      {"*.CORP", "http://x.corp/", true},
      {"a.test b.test", "http://b.test/", true},
      {"", "http://a.test/", false},
  };
  for (const auto& c : bypasses) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.url);
    EXPECT_EQ(BypassNames(c.list, Url(c.url)), c.bypassed);
  }
}

TEST(RouteOfAnswer, EachProxyInOrderAndDirect) {
  struct Case {
    const char* answer;
    std::string route;
  };
  const Case cases[] = {
      {"PROXY a:3128; PROXY b:3129; DIRECT", "a:3128; b:3129; DIRECT"},
      {"DIRECT", "DIRECT"},
      {"a:80;b:81", "a:80; b:81"},
      {"proxy c", "c:80"},
      {"SOCKS s:1080; PROXY a:1", "a:1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(Shown(RouteOfAnswer(c.answer)), c.route);
  }
}

TEST(BasicCredentials, UserAndPasswordInBase64) {
  EXPECT_EQ(BasicCredentials({"p", 1, "Aladdin", "open sesame"}),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(BasicCredentials({"p", 1, "user", ""}), "Basic dXNlcjo=");
}

}  // namespace
}  // namespace pimzu
