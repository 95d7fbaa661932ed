#include "web/CallAspU.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/ScriptedServer.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TlsFront.h"

namespace pimzu {
namespace {

using test::GzipOf;
using test::HttpResponse;
using test::Script;
using test::ScriptedServer;
using Clock = std::chrono::steady_clock;

struct Fetched {
  bool ok;
  std::string content;
  double seconds;
};

Fetched Fetch(const std::string& url, int limit, const PageLimits& limits = {}) {
  Fetched f{false, "not emptied", 0};
  const auto start = Clock::now();
  f.ok = CallAsp(url, f.content, limit, limits);
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

TEST(CallAsp, ReturnsTheBodyBytesAndSendsThePageRequest) {
  ScriptedServer server;
  const std::string body("zero\0bytes\0stay", 15);
  server.Add(Script().Send(HttpResponse(302, {{"Location", "/final"}}, "redirect body")));
  server.Add(Script().Send(HttpResponse(200, {}, body)));
  const Fetched f = Fetch(server.Url("/probe"), 5);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.content, body);
  EXPECT_EQ(server.Requests()[0],
            "GET /probe HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "Connection: close\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) + "\r\nPragma: no-cache\r\n\r\n");
}

// A front end that refuses HTTP/1.0 gets the page's request again in
// HTTP/1.1, and its chunked answer is the page.
TEST(CallAsp, AHostThatRefusesHttp10IsAskedInHttp11) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(426, {{"Upgrade", "HTTP/1.1"}}, "upgrade")));
  server.Add(Script().Send(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nprobe\r\n3\r\n-ok\r\n0\r\n\r\n"));
  const Fetched f = Fetch(server.Url("/p"), 5);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.content, "probe-ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("GET /p HTTP/1.0\r\n"));
  EXPECT_TRUE(requests[1].starts_with("GET /p HTTP/1.1\r\n"));
}

TEST(CallAsp, AnswersAndFailures) {
  const std::string page = "<html>百度一下</html>";
  // A gzip header, then a deflate block of the reserved type 3.
  const std::string corrupt = GzipOf(page).substr(0, 10) + "\x07\x00\x00\x00";
  struct Case {
    const char* name;
    Script script;
    bool ok;
    std::string content;
  };
  Case cases[] = {
      {"gzip", Script().Send(HttpResponse(200, {{"Content-Encoding", "gzip"}}, GzipOf(page))), true,
       page},
      {"GZIP is not decoded",
       Script().Send(HttpResponse(200, {{"Content-Encoding", "GZIP"}}, GzipOf(page))), true,
       GzipOf(page)},
      {"x-gzip is not decoded",
       Script().Send(HttpResponse(200, {{"Content-Encoding", "x-gzip"}}, GzipOf(page))), true,
       GzipOf(page)},
      {"corrupt gzip", Script().Send(HttpResponse(200, {{"Content-Encoding", "gzip"}}, corrupt)),
       false, ""},
      {"plain page declared gzip",
       Script().Send(HttpResponse(200, {{"Content-Encoding", "gzip"}}, "\x1f")), false, ""},
      {"404", Script().Send(HttpResponse(404, {}, "missing")), false, ""},
      {"401 is an answer", Script().Send(HttpResponse(401, {{"Content-Length", "4"}}, "who?")),
       true, "who?"},
      {"empty body", Script().Send(HttpResponse(200, {{"Content-Length", "0"}})), true, ""},
      {"closed without a byte", Script().Close(), true, ""},
      {"broken after part of the body",
       Script().Send(HttpResponse(200, {{"Content-Length", "10"}}, "part")).Pause(50).Reset(), true,
       "part"},
      {"closed inside the header", Script().Send("HTTP/1.0 200 OK\r\nServer: x"), false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(c.script);
    const Fetched f = Fetch(server.Url("/p"), 5);
    EXPECT_EQ(f.ok, c.ok);
    EXPECT_EQ(f.content, c.content);
  }
}

// Over TLS a session that just stops may have been cut by anyone on the way:
// only the server's end of it, or the page's own length, makes a page whole.
TEST(CallAsp, OverTlsAPageCutShortFails) {
  test::TrustTestAuthority();
  struct Case {
    const char* name;
    Script script;
    std::string close;
    bool ok;
  };
  Case cases[] = {
      {"to the close, the server's end", Script().Send(HttpResponse(200, {}, "page")).Close(),
       "notify", true},
      {"to the close, a bare TCP close", Script().Send(HttpResponse(200, {}, "page")).Close(),
       "abrupt", false},
      {"its length, then a bare TCP close",
       Script().Send(HttpResponse(200, {{"Content-Length", "4"}}, "page")).Close(), "abrupt", true},
      {"short of its length, the server's end",
       Script().Send(HttpResponse(200, {{"Content-Length", "10"}}, "page")).Close(), "notify",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(c.script);
    test::TlsFront front(server.port(), "close=" + c.close);
    const Fetched f = Fetch(front.Url("/p"), 5);
    EXPECT_EQ(f.ok, c.ok);
    EXPECT_EQ(f.content, c.ok ? "page" : "");
  }
}

TEST(CallAsp, TooLargeAPageFails) {
  struct Case {
    const char* name;
    Script script;
  };
  const std::string bomb = GzipOf(std::string(kMaxPageBytes + 1, 'x'));
  Case cases[] = {
      {"as received", Script().Send(HttpResponse(200, {}, std::string(kMaxPageBytes + 10, 'x')))},
      {"once decoded", Script().Send(HttpResponse(200, {{"Content-Encoding", "gzip"}}, bomb))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(c.script);
    const Fetched f = Fetch(server.Url("/p"), 5);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.content, "");
  }
}

// Reading stops as soon as the page passes its bound: the server here would
// keep the fetch waiting for its idle limit otherwise.
TEST(CallAsp, ASmallBoundStopsTheReadingAtOnce) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200) + std::string(8192, 's')).Hold());
  const Fetched f = Fetch(server.Url("/p"), 5, {.maxBytes = 4096});
  EXPECT_FALSE(f.ok);
  EXPECT_LT(f.seconds, 2.0);
  ScriptedServer fits;
  fits.Add(Script().Send(HttpResponse(200) + std::string(4096, 's')));
  EXPECT_TRUE(Fetch(fits.Url("/p"), 5, {.maxBytes = 4096}).ok);
}

TEST(CallAsp, ABodyThatTricklesEndsAtTheDeadline) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200)).SendSplit(std::string(100, 't'), 1, 100));
  const Fetched f = Fetch(server.Url("/p"), 1, {.deadlineMs = 800});
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.content, "");
  EXPECT_LT(f.seconds, 3.0);
}

// The idle limit counts ticks of one second without body data, from the
// start of the fetch; the bounds below are loose on purpose, they only tell
// "abandoned at the limit" from "never" or "counted from the header".
TEST(CallAsp, SilenceFromTheStartIsAbandonedAtTheLimit) {
  ScriptedServer server;
  server.Add(Script().Hold());
  const Fetched f = Fetch(server.Url("/p"), 1);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.content, "");
  EXPECT_LT(f.seconds, 3.0);
}

TEST(CallAsp, HeaderLinesAreNoData) {
  ScriptedServer server;
  server.Add(Script().Pause(600).Send("HTTP/1.0 200 OK\r\n\r\n").Hold());
  const Fetched f = Fetch(server.Url("/p"), 1);
  EXPECT_FALSE(f.ok);
  EXPECT_LT(f.seconds, 1.5) << "counted from the start, not from the header";
}

TEST(CallAsp, ALimitOfZeroActsAsOne) {
  ScriptedServer server;
  server.Add(Script().Hold());
  const Fetched f = Fetch(server.Url("/p"), 0);
  EXPECT_FALSE(f.ok);
}

TEST(CallAsp, DataEveryFewHundredMillisecondsIsNeverAbandoned) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200)).SendSplit("abcd", 1, 900));
  const Fetched f = Fetch(server.Url("/p"), 1);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.content, "abcd");
}

}  // namespace
}  // namespace pimzu
