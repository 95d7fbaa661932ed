#include "web/HttpUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace pimzu {
namespace {

struct UrlCase {
  std::string url;
  std::string scheme;
  std::string host;
  uint16_t port;
  bool portGiven;
  std::string target;
};

TEST(HttpUrl, TakesAbsoluteUrlsApart) {
  const UrlCase cases[] = {
      {"http://example.com/pimzu/version.txt", "http", "example.com", 80, false,
       "/pimzu/version.txt"},
      {"http://example.com", "http", "example.com", 80, false, "/"},
      {"http://example.com/", "http", "example.com", 80, false, "/"},
      {"http://example.com:8080", "http", "example.com", 8080, true, "/"},
      {"http://example.com:8080/a/b?c=d", "http", "example.com", 8080, true, "/a/b?c=d"},
      {"http://example.com:80/a", "http", "example.com", 80, true, "/a"},
      {"http://example.com:65535/", "http", "example.com", 65535, true, "/"},
      {"http://example.com:1/", "http", "example.com", 1, true, "/"},
      // The target starts at whichever of "/" and "?" comes first.
      {"http://example.com?x=1/2", "http", "example.com", 80, false, "?x=1/2"},
      {"http://example.com:81?x", "http", "example.com", 81, true, "?x"},
      {"http://example.com/a?b/c:d", "http", "example.com", 80, false, "/a?b/c:d"},
      {"http://example.com/a:9/b", "http", "example.com", 80, false, "/a:9/b"},
      // The scheme in any letter case; the host as written.
      {"HTTP://Example.COM/A", "http", "Example.COM", 80, false, "/A"},
      {"hTtP://example.com/", "http", "example.com", 80, false, "/"},
      {"https://example.com/x", "https", "example.com", 443, false, "/x"},
      {"HTTPS://example.com:8443/x", "https", "example.com", 8443, true, "/x"},
      {"http://127.0.0.1:8080/x", "http", "127.0.0.1", 8080, true, "/x"},
      {"http://[::1]:8080/x", "http", "::1", 8080, true, "/x"},
      {"http://[::1]/x", "http", "::1", 80, false, "/x"},
      // Bytes above 0x7F are neither blanks nor control characters.
      {"http://example.com/caf\xC3\xA9", "http", "example.com", 80, false, "/caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = ParseUrl(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->portGiven, c.portGiven);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(HttpUrl, RefusesWhatIsNoAbsoluteHttpUrl) {
  const std::string cases[] = {
      "",
      "example.com/a",
      "/a/b",
      "ftp://example.com/a",
      "file:///c:/a",
      "httpx://example.com/",
      "http:/example.com/",
      "http:example.com",
      "http//example.com/",
      "http://",
      "http:///a",
      "http://:8080/a",
      "http://?x",
      // Bad ports.
      "http://example.com:0/",
      "http://example.com:65536/",
      "http://example.com:99999/",
      "http://example.com:123456/",
      "http://example.com:8o/",
      "http://example.com:http/",
      "http://example.com:-1/",
      "http://example.com:+80/",
      "http://example.com:80:80/",
      // Blanks and control characters anywhere, since they would reach the request line.
      " http://example.com/",
      "http://example.com/ ",
      "http://example.com/a b",
      "http://exa mple.com/",
      "http://example.com/a\tb",
      "http://example.com/a\r\nX-Injected: 1",
      "http://example.com/a\nb",
      "http://example.com/a\x01",
      "http://example.com/a\x1F",
      "http://example.com/a\x7F",
      std::string("http://example.com/a\0b", 22),
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseUrl(c).has_value()) << testing::PrintToString(c);
  }
}

struct LocationCase {
  std::string current;
  std::string location;
  std::string resolved;
};

TEST(HttpUrl, ResolvesLocations) {
  const LocationCase cases[] = {
      // A full http(s) address is taken whole, its scheme in any letter case.
      {"http://a.com/dir/file", "http://b.com/x", "http://b.com/x"},
      {"http://a.com/dir/file", "https://b.com:8443/x?y", "https://b.com:8443/x?y"},
      {"http://a.com/dir/file", "HTTP://b.com/x", "HTTP://b.com/x"},
      {"http://a.com/dir/file", "HtTpS://b.com/x", "HtTpS://b.com/x"},
      {"https://a.com:8443/dir/file", "http://a.com/x", "http://a.com/x"},
      // A path from the root stays on the same server, port included.
      {"http://a.com/dir/file", "/other/x", "http://a.com/other/x"},
      {"http://a.com:8080/dir/file?q=1", "/x?y=2", "http://a.com:8080/x?y=2"},
      {"https://a.com:8443/dir/", "/", "https://a.com:8443/"},
      {"http://a.com", "/x", "http://a.com/x"},
      {"http://a.com:8080", "/x", "http://a.com:8080/x"},
      {"http://a.com?q=/p", "/x", "http://a.com/x"},
      {"http://a.com/dir/file", "//b.com/x", "http://a.com//b.com/x"},
      // Anything else is relative to the directory of the current path.
      {"http://a.com/dir/file", "new", "http://a.com/dir/new"},
      {"http://a.com/dir/sub/", "new", "http://a.com/dir/sub/new"},
      {"http://a.com/dir/file", "sub/new?x=1", "http://a.com/dir/sub/new?x=1"},
      {"http://a.com:8080/dir/file", "new", "http://a.com:8080/dir/new"},
      {"https://a.com/file", "new", "https://a.com/new"},
      {"http://a.com", "new", "http://a.com/new"},
      {"http://a.com:8080", "new", "http://a.com:8080/new"},
      // The query of the current URL is no part of its directory.
      {"http://a.com/dir/file?next=/x/y", "new", "http://a.com/dir/new"},
      {"http://a.com/dir/?next=/x/y", "new", "http://a.com/dir/new"},
      {"http://a.com?next=/x/y", "new", "http://a.com/new"},
      {"http://a.com:8080?next=/x/y", "new", "http://a.com:8080/new"},
      // Only http and https addresses are taken whole.
      {"http://a.com/dir/file", "ftp://b.com/x", "http://a.com/dir/ftp://b.com/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveLocation(c.current, c.location), c.resolved)
        << "from \"" << c.current << "\" to \"" << c.location << '"';
  }
}

}  // namespace
}  // namespace pimzu
