#include "fixtures/ScriptedServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "fixtures/TestClient.h"
#include "fixtures/TestSupport.h"

namespace pimzu::test {
namespace {

using Client = TestClient;
using Reply = TestClient::Reply;
using End = TestClient::End;

std::string Request(const std::string& method, const std::string& target) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Sends the request on a new connection and returns all the server sent until its close.
std::string Fetch(const ScriptedServer& server, const std::string& request) {
  Client client(server.port());
  client.Send(request);
  return client.ReadToEnd().data;
}

const std::string kNotFound = "HTTP/1.0 404 Not Found\r\n\r\n";

TEST(ScriptedServer, HttpResponseBuildsStatusLineHeadersAndBody) {
  EXPECT_EQ(HttpResponse(200, {{"Content-Type", "text/plain"}, {"Content-Length", "5"}}, "hello"),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  const std::pair<int, std::string> reasons[] = {
      {301, "Moved Permanently"},     {302, "Found"}, {401, "Unauthorized"}, {404, "Not Found"},
      {500, "Internal Server Error"},
  };
  for (const auto& [status, reason] : reasons) {
    EXPECT_EQ(HttpResponse(status),
              "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n\r\n");
  }
}

TEST(ScriptedServer, RecordsTheRequestHeaderByteForByteAndSendsTheResponse) {
  ScriptedServer server;
  const std::string response = HttpResponse(200, {{"Content-Length", "5"}}, "hello");
  server.Add(Script().Send(response));
  const std::string request =
      "GET /swi/pimzu/pimzu.exe?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n";
  Client client(server.port());
  // The empty line straddles two writes, so the server has to find it across reads.
  client.Send(request.substr(0, request.size() - 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.Send(request.substr(request.size() - 2));
  const Reply reply = client.ReadToEnd();
  EXPECT_EQ(reply.data, response);
  EXPECT_EQ(reply.end, End::kClean);
  EXPECT_EQ(server.Requests(), std::vector<std::string>{request});
  EXPECT_EQ(server.Connections(), 1u);
}

TEST(ScriptedServer, BodyIsNotRecordedAndUnreadBytesDoNotTurnTheCloseIntoAReset) {
  ScriptedServer server;
  const std::string header = "POST /upload HTTP/1.1\r\nContent-Length: 32768\r\n\r\n";
  Client client(server.port());
  client.Send(header + std::string(32768, 'b'));
  const Reply reply = client.ReadToEnd();
  EXPECT_EQ(reply.data, kNotFound);
  EXPECT_EQ(reply.end, End::kClean) << reply.error;
  EXPECT_EQ(server.Requests(), std::vector<std::string>{header});
  // Had the server closed with the body unread, its RST would make these writes fail.
  EXPECT_NO_THROW({
    client.Send("more");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Send("more");
  });
}

TEST(ScriptedServer, QueuedScriptsGoToRequestsInOrderThenTheAnswerIs404) {
  ScriptedServer server;
  server.Add(Script().Send("first"));
  server.Add(Script().Send("second"));
  {
    // A connection that sends nothing takes no script and records nothing.
    Client silent(server.port());
    ASSERT_TRUE(server.WaitForConnections(1));
  }
  EXPECT_EQ(Fetch(server, Request("GET", "/a")), "first");
  EXPECT_EQ(Fetch(server, Request("GET", "/b")), "second");
  EXPECT_EQ(Fetch(server, Request("GET", "/c")), kNotFound);
  EXPECT_EQ(server.Connections(), 4u);
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Request("GET", "/a"), Request("GET", "/b"),
                                                         Request("GET", "/c")}));
}

TEST(ScriptedServer, RouteWinsOverTheQueueAndAnswersEveryExactMatch) {
  ScriptedServer server;
  server.Add(Script().Send("queued"));
  server.Route("GET", "/file", Script().Send("replaced"));
  server.Route("GET", "/file", Script().Send("routed"));
  EXPECT_EQ(Fetch(server, Request("GET", "/file")), "routed");
  EXPECT_EQ(Fetch(server, Request("GET", "/file")), "routed");
  EXPECT_EQ(Fetch(server, Request("HEAD", "/file")), "queued");
  EXPECT_EQ(Fetch(server, Request("GET", "/file?v=2")), kNotFound);
}

TEST(ScriptedServer, SendSplitDeliversTheSameBytesInPieces) {
  ScriptedServer server;
  const std::string bytes = HttpResponse(200, {}, "abcdef");  // 25 bytes: 3 pieces of 10
  server.Add(Script().SendSplit(bytes, 10, 200).Pause(50).Send("tail"));
  Client client(server.port());
  client.Send(Request("GET", "/"));
  const std::string first = client.ReadSome();
  EXPECT_EQ(first, bytes.substr(0, 10));
  const Reply rest = client.ReadToEnd();
  EXPECT_EQ(first + rest.data, bytes + "tail");
  EXPECT_EQ(rest.end, End::kClean);
}

TEST(ScriptedServer, CloseEndsCleanlyAndResetMakesTheClientSeeConnectionReset) {
  {
    ScriptedServer server;
    server.Add(Script().Send("partial").Close().Send("never"));
    Client client(server.port());
    client.Send(Request("GET", "/"));
    const Reply reply = client.ReadToEnd();
    EXPECT_EQ(reply.data, "partial");
    EXPECT_EQ(reply.end, End::kClean);
  }
  // Wine 8 loses a reset on the receiving side now and then (its recv says the
  // end came cleanly; the server's RST goes out, as a Linux client sees), so
  // there it is not asked for.
  if (UnderWine()) return;
  {
    ScriptedServer server;
    server.Add(Script().Send("partial").Reset());
    Client client(server.port());
    client.Send(Request("GET", "/"));
    const Reply reply = client.ReadToEnd();
    EXPECT_EQ(reply.end, End::kReset) << reply.error;
  }
}

TEST(ScriptedServer, DestructionEndsEveryConnectionAndRefusesLaterConnects) {
  std::optional<ScriptedServer> server(std::in_place);
  const uint16_t port = server->port();
  server->Route("GET", "/hold", Script().Send("held").Hold());
  server->Route("GET", "/pause", Script().Pause(600000).Send("late"));
  // Far more than the socket buffers take: the server is stuck writing to a client that
  // does not read.
  server->Route("GET", "/flood", Script().Send(std::string(64 << 20, 'x')));
  Client hold(port), pause(port), flood(port), silent(port);
  hold.Send(Request("GET", "/hold"));
  pause.Send(Request("GET", "/pause"));
  flood.Send(Request("GET", "/flood"));
  ASSERT_TRUE(server->WaitForRequests(3));
  ASSERT_TRUE(server->WaitForConnections(4));
  EXPECT_EQ(hold.ReadSome(), "held");

  server.reset();

  const Reply held = hold.ReadToEnd();
  EXPECT_EQ(held.data, "");
  EXPECT_EQ(held.end, End::kClean);
  const Reply paused = pause.ReadToEnd();
  EXPECT_EQ(paused.data, "");
  EXPECT_EQ(paused.end, End::kClean);
  try {
    Client late(port);
    ADD_FAILURE() << "connected after the server was destroyed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::connection_refused) << e.what();
  }
}

TEST(ScriptedServer, FixedPortServesThereAndIsFreeAgainRightAfter) {
  uint16_t port = 0;
  {
    ScriptedServer first;
    port = first.port();
    // The server closes first, so its side of this connection stays in TIME_WAIT.
    EXPECT_EQ(Fetch(first, Request("GET", "/")), kNotFound);
  }
  ScriptedServer second(port);
  EXPECT_EQ(second.port(), port);
  EXPECT_EQ(second.Url("/a?b=c"), "http://127.0.0.1:" + std::to_string(port) + "/a?b=c");
  second.Add(Script().Send("again"));
  EXPECT_EQ(Fetch(second, Request("GET", "/")), "again");
  EXPECT_THROW(ScriptedServer{port}.port(), std::system_error);
}

}  // namespace
}  // namespace pimzu::test
