#include "web/GetUrlModiTimeU.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/ScriptedServer.h"
#include "web/HttpDate.h"

namespace pimzu {
namespace {

using test::HttpResponse;
using test::Script;
using test::ScriptedServer;

constexpr char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

TEST(FindLastModified, FirstLineThatBeginsWithTheHeaderName) {
  struct Case {
    std::string header;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nLast-Modified: D1\r\n", "D1"},
      // Proxies send the name in lower case, and HTTP lets the blank go.
      {"HTTP/1.0 200 OK\r\nlast-modified: D1\r\n", "D1"},
      {"HTTP/1.0 200 OK\r\nLAST-MODIFIED:D1\r\n", "D1"},
      {"HTTP/1.0 200 OK\r\nLast-Modified: \r\nLast-Modified: D2\r\n", "D2"},
      {"HTTP/1.0 200 OK\r\nLast-Modified:\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nLast-Modified : D1\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nX-Last-Modified: D0\r\nLast-Modified: D1\r\nLast-Modified: D2\r\n",
       "D1"},
      {"HTTP/1.0 200 OK\r\nLast-Modified:  D1 \r\n", " D1 "},
      {"HTTP/1.0 200 OK\rLast-Modified: D1\rServer: x\r", "D1"},
      {"HTTP/1.0 200 OK\nLast-Modified: D1\nServer: x\n", "D1"},
      {"Last-Modified: D1", "D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(FindLastModified(c.header), c.date);
  }
}

TEST(GetUrlModiTime, AsksWithHeadAndReadsTheFinalResponsesDate) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(
      301, {{"Location", "/moved"}, {"Last-Modified", "Mon, 07 Nov 1994 00:00:00 GMT"}})));
  server.Add(Script().Send(HttpResponse(200, {{"Last-Modified", kDate}})));
  FileTime time;
  ASSERT_TRUE(GetUrlModiTime(server.Url("/swi/pimzu/pimzu.exe"), time));
  EXPECT_EQ(Ticks(time), Ticks(*ParseHttpDate(kDate)));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "HEAD /swi/pimzu/pimzu.exe HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "Connection: close\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "Pragma: no-cache\r\n\r\n");
  EXPECT_TRUE(requests[1].starts_with("HEAD /moved HTTP/1.0\r\n"));
}

TEST(GetUrlModiTime, StatusAndDateDecideTheResult) {
  struct Case {
    const char* name;
    Script script;
    bool ok;
  };
  Case cases[] = {
      {"401 carrying the date", Script().Send(HttpResponse(401, {{"Last-Modified", kDate}})), true},
      {"the name in lower case", Script().Send(HttpResponse(200, {{"last-modified", kDate}})),
       true},
      {"404 carrying the date", Script().Send(HttpResponse(404, {{"Last-Modified", kDate}})),
       false},
      {"no Last-Modified", Script().Send(HttpResponse(200, {{"Server", "x"}})), false},
      {"not a date", Script().Send(HttpResponse(200, {{"Last-Modified", "yesterday"}})), false},
      {"closed before any answer", Script().Close(), false},
      {"closed inside the header",
       Script().Send("HTTP/1.0 200 OK\r\nLast-Modified: " + std::string(kDate) + "\r\n"), false},
      {"silent server", Script().Hold(), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(c.script);
    FileTime time{1, 2};
    EXPECT_EQ(GetUrlModiTime(server.Url("/f"), time, 300), c.ok);
    if (c.ok) {
      EXPECT_EQ(Ticks(time), Ticks(*ParseHttpDate(kDate)));
    } else {
      EXPECT_EQ(time.Low, 1u);
      EXPECT_EQ(time.High, 2u);
    }
  }
}

// A byte every 50 ms never trips the idle limit; the deadline ends it all the same.
TEST(GetUrlModiTime, AServerThatTricklesIsGivenUpAtTheDeadline) {
  ScriptedServer server;
  server.Add(Script().SendSplit(
      "HTTP/1.0 200 OK\r\nLast-Modified: " + std::string(kDate) + "\r\n" + std::string(500, 'x'), 1,
      50));
  FileTime time{1, 2};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GetUrlModiTime(server.Url("/f"), time, 300, 1000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(time.Low, 1u);
}

TEST(GetUrlModiTime, UnreachableServerIsFalse) {
  std::string url;
  {
    ScriptedServer gone;
    url = gone.Url("/f");
  }
  FileTime time{1, 2};
  EXPECT_FALSE(GetUrlModiTime(url, time));
  EXPECT_EQ(time.Low, 1u);
}

}  // namespace
}  // namespace pimzu
