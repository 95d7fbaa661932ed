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

// A host that refuses HEAD (a download link signed for GET alone, a server
// without HEAD) is asked for the first byte instead, and only the header of
// that answer is read: the connection is let go at once, though the server
// holds it. Any other refusal keeps its meaning.
TEST(GetUrlModiTime, AHostThatRefusesHeadIsAskedForTheFirstByte) {
  struct Case {
    int headStatus;
    std::string answer;  // to the GET; "" when none is asked for
    bool ok;
  };
  const std::string partial = HttpResponse(206, {{"Last-Modified", kDate},
                                                 {"Content-Range", "bytes 0-0/1000"},
                                                 {"Content-Length", "1"}}) +
                              "x";
  const Case cases[] = {
      {403, partial, true},
      {405, partial, true},
      // The whole file, ranges ignored: its header, the first of its bytes,
      // then nothing more.
      {501,
       HttpResponse(200, {{"Last-Modified", kDate}, {"Content-Length", "1000000"}}) +
           std::string(1000, 'x'),
       true},
      {405, HttpResponse(206, {{"Content-Range", "bytes 0-0/1000"}}) + "x", false},
      {405, HttpResponse(404), false},
      {404, "", false},
      {500, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.headStatus) + " then " + c.answer.substr(0, 12));
    ScriptedServer server;
    server.Route("HEAD", "/f", Script().Send(HttpResponse(c.headStatus)));
    server.Route("GET", "/f", Script().Send(c.answer).Hold());
    FileTime time{1, 2};
    EXPECT_EQ(GetUrlModiTime(server.Url("/f"), time, 5000), c.ok);
    if (c.ok) {
      EXPECT_EQ(Ticks(time), Ticks(*ParseHttpDate(kDate)));
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.answer.empty() ? 1u : 2u);
    if (c.answer.empty()) continue;
    EXPECT_EQ(requests[1],
              "GET /f HTTP/1.0\r\n"
              "Accept: */*\r\n"
              "Connection: close\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "Pragma: no-cache\r\n"
                  "Range: bytes=0-0\r\n"
                  "\r\n");
  }
}

// A front end that refuses HTTP/1.0 gets the same request in HTTP/1.1 (with
// its Host, and Connection: close), and so does every later request to that
// host in the run. Another host still hears HTTP/1.0.
TEST(GetUrlModiTime, AHostThatRefusesHttp10IsAskedInHttp11) {
  for (const int refusal : {426, 505}) {
    SCOPED_TRACE(refusal);
    ScriptedServer server;
    server.Add(Script().Send(HttpResponse(refusal)));
    const std::string chunked = "HTTP/1.1 200 OK\r\nLast-Modified: " + std::string(kDate) +
                                "\r\nTransfer-Encoding: chunked\r\n\r\n";
    server.Add(Script().Send(chunked));
    server.Add(Script().Send(chunked));
    FileTime time;
    ASSERT_TRUE(GetUrlModiTime(server.Url("/f"), time));
    EXPECT_EQ(Ticks(time), Ticks(*ParseHttpDate(kDate)));
    ASSERT_TRUE(GetUrlModiTime(server.Url("/f"), time));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("HEAD /f HTTP/1.0\r\n")) << requests[0];
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_TRUE(requests[i].starts_with("HEAD /f HTTP/1.1\r\n")) << requests[i];
      EXPECT_NE(requests[i].find("\r\nConnection: close\r\n"), std::string::npos);
      EXPECT_NE(requests[i].find("\r\nHost: 127.0.0.1:" + std::to_string(server.port())),
                std::string::npos);
    }
    ScriptedServer other;
    other.Add(Script().Send(HttpResponse(200, {{"Last-Modified", kDate}})));
    ASSERT_TRUE(GetUrlModiTime(other.Url("/f"), time));
    EXPECT_TRUE(other.Requests()[0].starts_with("HEAD /f HTTP/1.0\r\n"));
  }
}

}  // namespace
}  // namespace pimzu
