#include "web/THttpCli.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Events.h"
#include "base/RunLog.h"
#include "fixtures/ScriptedServer.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TlsFront.h"

namespace pimzu {
namespace {

using test::HttpResponse;
using test::Script;
using test::ScriptedServer;

constexpr char kDialogAccept[] = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

// A client with the download dialog's settings, its body in memory, and a
// record of the events it raised.
struct Fixture {
  THttpCli cli;
  TMemoryStream stream;
  int docBegins = 0;
  std::vector<int64_t> counts;
  int status = 0;
  std::string error;

  explicit Fixture(const std::string& url) {
    cli.URL = url;
    cli.Accept = kDialogAccept;
    cli.Agent = "Mozilla/3.0 (compatible)";
    cli.RcvdStream = &stream;
    cli.OnDocBegin = [this] { ++docBegins; };
    cli.OnDocData = [this](const char*, int) { counts.push_back(cli.RcvdCount()); };
  }

  // Runs the GET; false when it threw, with the status and reason kept.
  bool Get() {
    try {
      cli.Get();
      return true;
    } catch (const EHttpException& e) {
      status = e.Status();
      error = e.what();
      return false;
    }
  }
};

TEST(THttpCli, GetStoresTheBodyAndSendsExactlyTheConfiguredRequest) {
  ScriptedServer server;
  server.Add(Script()
                 .Send(HttpResponse(200, {{"Content-Length", "1000"}}) + std::string(400, 'a'))
                 .Pause(50)
                 .Send(std::string(400, 'b'))
                 .Pause(50)
                 .Send(std::string(200, 'c') + "extra bytes beyond the announced length"));
  Fixture f(server.Url("/swi/pimzu/pimzu.exe"));
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_EQ(f.stream.Data(), std::string(400, 'a') + std::string(400, 'b') + std::string(200, 'c'));
  EXPECT_EQ(f.cli.StatusCode(), 200);
  EXPECT_EQ(f.cli.ContentLength(), 1000);
  EXPECT_TRUE(f.cli.BodyWhole());
  EXPECT_EQ(f.docBegins, 1);
  EXPECT_EQ(f.counts.back(), 1000);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /swi/pimzu/pimzu.exe HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible)\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) + "\r\n\r\n");
}

TEST(THttpCli, HowTheBodyEndsDecidesWhetherItIsWhole) {
  struct Case {
    const char* name;
    Script script;
    std::string body;
    bool whole;
  };
  const std::string head = HttpResponse(200);
  Case cases[] = {
      {"close-delimited, orderly close", Script().Send(head + "abc").Close(), "abc", true},
      {"close-delimited, reset", Script().Send(head + "abc").Pause(50).Reset(), "abc", false},
      {"length not reached", Script().Send(HttpResponse(200, {{"Content-Length", "10"}}) + "abc"),
       "abc", false},
      {"chunked, last chunk",
       Script().Send(HttpResponse(200, {{"Transfer-Encoding", "chunked"}}) +
                     "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n"),
       "abcde", true},
      {"chunked, cut",
       Script().Send(HttpResponse(200, {{"Transfer-Encoding", "chunked"}}) + "3\r\nabc\r\n5\r\nde"),
       "abcde", false},
      {"no response at all", Script().Close(), "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine 8 reports a reset to the receiver as a clean end (FD_CLOSE without
    // an error, recv 0), where Windows says WSAECONNRESET; a close-delimited
    // body cut so can only be told from a whole one on Windows itself. A
    // signature would still not verify for such a body.
    if (test::UnderWine() && std::string_view(c.name) == "close-delimited, reset") continue;
    ScriptedServer server;
    server.Add(c.script);
    Fixture f(server.Url("/f"));
    ASSERT_TRUE(f.Get()) << f.error;
    EXPECT_EQ(f.stream.Data(), c.body);
    EXPECT_EQ(f.cli.BodyWhole(), c.whole);
  }
}

TEST(THttpCli, FollowsRedirectionsAndKeepsOnlyTheFinalBody) {
  ScriptedServer server;
  server.Add(Script().Send(
      HttpResponse(302, {{"Location", "/next/b"}, {"Content-Length", "5"}}, "moved")));
  server.Add(Script().Send(HttpResponse(200, {{"Location", "c"}}, "relative")));
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "4"}, {"X-Final", "1"}}, "last")));
  Fixture f(server.Url("/a/start?q=1"));
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_EQ(f.stream.Data(), "last");
  EXPECT_EQ(f.docBegins, 1);
  EXPECT_EQ(f.counts, std::vector<int64_t>({4}));
  EXPECT_EQ(f.cli.RcvdHeader().back(), "X-Final: 1");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[1].starts_with("GET /next/b HTTP/1.0\r\n")) << requests[1];
  EXPECT_TRUE(requests[2].starts_with("GET /next/c HTTP/1.0\r\n")) << requests[2];
}

TEST(THttpCli, TheSixthLocationInARowIsNotFollowed) {
  ScriptedServer server;
  server.Route(
      "GET", "/loop",
      Script().Send(HttpResponse(302, {{"Location", "/loop"}, {"Content-Length", "4"}}, "body")));
  Fixture f(server.Url("/loop"));
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_EQ(server.Requests().size(), 6u);
  EXPECT_EQ(f.cli.StatusCode(), 302);
  EXPECT_EQ(f.stream.Data(), "body");
}

TEST(THttpCli, FailuresCarryAStatusAndAReason) {
  struct Case {
    const char* name;
    std::string url;  // "" → the scripted server
    Script script;
    int status;
    std::string body;
  };
  std::string refusedUrl;
  {
    ScriptedServer gone;
    refusedUrl = gone.Url("/x");
  }
  Case cases[] = {
      {"404 with a page", "", Script().Send(HttpResponse(404, {}, "no such file")), 404,
       "no such file"},
      {"500", "", Script().Send(HttpResponse(500, {{"Content-Length", "0"}})), 500, ""},
      {"redirect to https", "", Script().Send(HttpResponse(301, {{"Location", "https://x/y"}})),
       501, ""},
      {"header never ends", "", Script().Send("HTTP/1.0 200 OK\r\nServer: x\r\n"), 404, ""},
      {"header too large", "",
       Script().Send("HTTP/1.0 200 OK\r\nX: " + std::string(70 * 1024, 'x') + "\r\n\r\n"), 404, ""},
      {"connection refused", refusedUrl, Script(), 404, ""},
      {"not http", "ftp://127.0.0.1/x", Script(), 501, ""},
      {"blank in the URL", "http://127.0.0.1/a b", Script(), 501, ""},
      {"name that cannot resolve", "http://no..such..host/x", Script(), 404, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(c.script);
    Fixture f(c.url.empty() ? server.Url("/f") : c.url);
    EXPECT_FALSE(f.Get());
    EXPECT_EQ(f.status, c.status);
    EXPECT_FALSE(f.error.empty());
    EXPECT_EQ(f.stream.Data(), c.body);
  }
}

TEST(THttpCli, AnAuthenticationChallengeIsAnAnswerNotAFailure) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(401, {{"Content-Length", "6"}}, "denied")));
  Fixture f(server.Url("/f"));
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_EQ(f.cli.StatusCode(), 401);
  EXPECT_EQ(f.stream.Data(), "denied");
}

TEST(THttpCli, AbortEndsTheRequestAtOnceInEveryPhase) {
  struct Case {
    const char* name;
    Script script;
    bool abortOnData;  // else a timer aborts while nothing arrives
    std::string body;
  };
  Case cases[] = {
      {"while waiting for the answer", Script().Hold(), false, ""},
      {"during the body",
       Script().Send(HttpResponse(200, {{"Content-Length", "100"}}) + "part").Hold(), true, "part"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(c.script);
    Fixture f(server.Url("/f"));
    TTimer abort([&f] { f.cli.Abort(); });
    if (c.abortOnData) {
      f.cli.OnDocData = [&f](const char*, int) { f.cli.Abort(); };
    } else {
      abort.Start(100, true);
    }
    EXPECT_FALSE(f.Get());
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.error, "Connection aborted on request");
    EXPECT_EQ(f.stream.Data(), c.body);
  }
}

TEST(THttpCli, AbortDuringNameLookup) {
  ScriptedServer server;
  server.Add(Script().Hold());
  Fixture f("http://localhost:" + std::to_string(server.port()) + "/f");
  PostCall([&f] { f.cli.Abort(); });
  EXPECT_FALSE(f.Get());
  EXPECT_EQ(f.error, "Connection aborted on request");
}

TEST(THttpCli, SilenceLongerThanTheIdleLimitFails) {
  ScriptedServer server;
  server.Add(Script().Send("HTTP/1.0 200 OK\r\n").Hold());
  Fixture f(server.Url("/f"));
  f.cli.IdleTimeoutMs = 300;
  EXPECT_FALSE(f.Get());
  EXPECT_EQ(f.status, 404);
}

// The deadline covers every hop: a redirection does not start it again. The
// second hop alone (about 600 ms) would end within it.
TEST(THttpCli, ATrickleEndsAtTheDeadlineAcrossRedirections) {
  ScriptedServer server;
  server.Add(Script().Pause(350).Send(HttpResponse(302, {{"Location", "/next"}})));
  server.Add(Script()
                 .Send(HttpResponse(200, {{"Content-Length", "12"}}))
                 .SendSplit(std::string(12, 'x'), 1, 50));
  Fixture f(server.Url("/f"));
  f.cli.IdleTimeoutMs = 400;
  f.cli.DeadlineMs = 800;
  EXPECT_FALSE(f.Get());
  EXPECT_EQ(f.error, "Request took too long");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(THttpCli, EventsAreServedWhileTheRequestWaits) {
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "3"}})).Pause(300).Send("abc"));
  Fixture f(server.Url("/f"));
  int ticks = 0;
  TTimer timer([&ticks] { ++ticks; });
  timer.Start(20);
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_GT(ticks, 0);
}

// A receive stream that stores nothing beyond a few bytes, like a full disk.
class FullStream : public TStream {
 public:
  bool Write(std::string_view bytes) override {
    if (size_ + bytes.size() > 4) return false;
    size_ += bytes.size();
    return true;
  }

 private:
  size_t size_ = 0;
};

TEST(THttpCli, AFailedWriteEndsTheRequestAsIncomplete) {
  ScriptedServer server;
  server.Add(
      Script().Send(HttpResponse(200, {{"Content-Length", "8"}}) + "abc").Pause(50).Send("defgh"));
  Fixture f(server.Url("/f"));
  FullStream full;
  f.cli.RcvdStream = &full;
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_TRUE(f.cli.WriteFailed());
  EXPECT_FALSE(f.cli.BodyWhole());
}

TEST(THttpCli, HeadReadsOnlyTheHeader) {
  ScriptedServer server;
  server.Add(
      Script().Send(HttpResponse(200, {{"Content-Length", "5"}, {"Last-Modified", "x"}})).Hold());
  Fixture f(server.Url("/f"));
  f.cli.Head();
  EXPECT_EQ(f.cli.RcvdHeader().size(), 3u);
  EXPECT_TRUE(f.cli.BodyWhole());
  EXPECT_TRUE(server.Requests()[0].starts_with("HEAD /f HTTP/1.0\r\n"));
}

// A port on 127.0.0.1 that nothing listens on: the server that had it is gone.
uint16_t ClosedPort() {
  return ScriptedServer().port();
}

ProxyServer Proxy(uint16_t port, std::string user = "", std::string password = "") {
  return {"127.0.0.1", port, std::move(user), std::move(password)};
}

// A proxy is told the whole URL; every other line of the request is the one
// a direct request sends.
TEST(THttpCliThroughAProxy, TheRequestLineCarriesTheWholeUrl) {
  ScriptedServer origin;
  ScriptedServer proxy;
  const std::string url = origin.Url("/swi/pimzu/pimzu.exe");
  proxy.Route("GET", url, Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  origin.Route("GET", "/swi/pimzu/pimzu.exe",
               Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  Fixture direct(url);
  direct.cli.Proxies = nullptr;
  ASSERT_TRUE(direct.Get()) << direct.error;
  Fixture through(url);
  std::vector<std::string> asked;
  through.cli.Proxies = [&](const HttpUrl& u, int) {
    asked.push_back(u.host + ":" + std::to_string(u.port));
    return ProxyAnswer{{Proxy(proxy.port())}, ProxyOrigin::Variable};
  };
  ASSERT_TRUE(through.Get()) << through.error;
  EXPECT_EQ(through.stream.Data(), "ok");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  ASSERT_EQ(origin.Requests().size(), 1u) << "only the direct request reached the server";
  std::string expected = origin.Requests()[0];
  expected.replace(0, expected.find(' ') + 1, "GET " + url.substr(0, url.find("/swi")));
  EXPECT_EQ(proxy.Requests()[0], expected);
  EXPECT_EQ(proxy.Requests()[0].find("Proxy-Authorization"), std::string::npos);
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1:" + std::to_string(origin.port())});
}

// Each way of the route in turn, as long as the way cannot be reached; a
// proxy's own error page is a failed request like any other.
TEST(THttpCliThroughAProxy, AProxyThatCannotBeReachedMakesWayForTheNext) {
  ScriptedServer origin;
  ScriptedServer proxy;
  const std::string url = origin.Url("/f");
  proxy.Route("GET", url, Script().Send(HttpResponse(200, {{"Content-Length", "5"}}, "proxy")));
  origin.Route("GET", "/f", Script().Send(HttpResponse(200, {{"Content-Length", "6"}}, "direct")));
  const uint16_t dead = ClosedPort();
  struct Case {
    const char* name;
    ProxyRoute route;
    std::string body;  // "": the request fails
    int status = 0;
  };
  const Case cases[] = {
      {"down, then another proxy", {Proxy(dead), Proxy(proxy.port())}, "proxy"},
      {"down, then direct", {Proxy(dead), std::nullopt}, "direct"},
      {"down, and no other way", {Proxy(dead), Proxy(dead)}, "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(url);
    f.cli.Proxies = [&c](const HttpUrl&, int) {
      return ProxyAnswer{c.route, ProxyOrigin::Variable};
    };
    EXPECT_EQ(f.Get(), !c.body.empty());
    EXPECT_EQ(f.stream.Data(), c.body);
    EXPECT_EQ(f.status, c.status);
  }
  ScriptedServer failing;
  failing.Add(Script().Send(HttpResponse(502, {{"Content-Length", "3"}}, "bad")));
  Fixture f(url);
  f.cli.Proxies = [&](const HttpUrl&, int) {
    return ProxyAnswer{{Proxy(failing.port()), std::nullopt}, ProxyOrigin::Variable};
  };
  EXPECT_FALSE(f.Get());
  EXPECT_EQ(f.status, 502) << "not the next way: the proxy answered";
}

// Told once, where the setting has credentials, and only the proxy is told.
TEST(THttpCliThroughAProxy, AProxyThatAsksWhoTheUserIsIsToldOnce) {
  ScriptedServer origin;
  const std::string url = origin.Url("/f");
  const std::string askWho =
      HttpResponse(407, {{"Proxy-Authenticate", "Basic realm=\"corp\""}, {"Content-Length", "0"}});
  const std::string ok = HttpResponse(200, {{"Content-Length", "2"}}, "ok");
  struct Case {
    const char* name;
    std::string user, password;
    std::vector<std::string> answers;
    size_t requests;
    int status;
  };
  const Case cases[] = {
      {"credentials taken", "me", "secret", {askWho, ok}, 2, 200},
      {"credentials refused", "me", "wrong", {askWho, askWho, ok}, 2, 407},
      {"no credentials", "", "", {askWho, ok}, 1, 407},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy;
    for (const auto& answer : c.answers) proxy.Add(Script().Send(answer));
    Fixture f(url);
    f.cli.Proxies = [&](const HttpUrl&, int) {
      return ProxyAnswer{{Proxy(proxy.port(), c.user, c.password)}, ProxyOrigin::Variable};
    };
    EXPECT_TRUE(f.Get()) << "a 407 is no failure of the request itself";
    EXPECT_EQ(f.cli.StatusCode(), c.status);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos);
    if (c.requests > 1) {
      EXPECT_NE(requests[1].find("\r\nProxy-Authorization: " +
                                 BasicCredentials(Proxy(0, c.user, c.password)) + "\r\n"),
                std::string::npos);
    }
  }
  EXPECT_TRUE(origin.Requests().empty());
}

// A redirection is resolved against the address asked for, not the proxy's,
// and its host is asked about afresh: one the bypass list names goes direct,
// and never hears the proxy's credentials.
TEST(THttpCliThroughAProxy, EachRedirectionAsksForItsOwnWay) {
  ScriptedServer origin;
  ScriptedServer bypassed;
  ScriptedServer proxy;
  const std::string url = origin.Url("/dir/f");
  const std::string next = bypassed.Url("/real");
  proxy.Add(
      Script().Send(HttpResponse(407, {{"Proxy-Authenticate", "Basic"}, {"Content-Length", "0"}})));
  proxy.Add(Script().Send(HttpResponse(302, {{"Location", next}, {"Content-Length", "0"}})));
  bypassed.Route("GET", "/real", Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  Fixture f(url);
  std::vector<uint16_t> asked;
  f.cli.Proxies = [&](const HttpUrl& u, int) {
    asked.push_back(u.port);
    if (u.port == bypassed.port()) return ProxyAnswer{{std::nullopt}, ProxyOrigin::Variable};
    return ProxyAnswer{{Proxy(proxy.port(), "me", "secret")}, ProxyOrigin::Variable};
  };
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_EQ(f.stream.Data(), "ok");
  EXPECT_EQ(asked, (std::vector<uint16_t>{origin.port(), bypassed.port()}));
  ASSERT_EQ(bypassed.Requests().size(), 1u);
  EXPECT_TRUE(bypassed.Requests()[0].starts_with("GET /real HTTP/1.0\r\n"));
  EXPECT_EQ(bypassed.Requests()[0].find("Proxy-Authorization"), std::string::npos);
  EXPECT_TRUE(origin.Requests().empty());
}

// What one proxy was told is that proxy's alone: the next hop's proxy is told
// only when it asks itself.
TEST(THttpCliThroughAProxy, AnotherHopsProxyIsNotToldWhatTheFirstAskedFor) {
  ScriptedServer first;
  ScriptedServer second;
  const std::string url = "http://first.test/f";
  first.Add(
      Script().Send(HttpResponse(407, {{"Proxy-Authenticate", "Basic"}, {"Content-Length", "0"}})));
  first.Add(Script().Send(
      HttpResponse(302, {{"Location", "http://second.test/g"}, {"Content-Length", "0"}})));
  second.Add(Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  Fixture f(url);
  f.cli.Proxies = [&](const HttpUrl& u, int) {
    const uint16_t port = u.host == "first.test" ? first.port() : second.port();
    return ProxyAnswer{{Proxy(port, "me", "secret")}, ProxyOrigin::Variable};
  };
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_EQ(f.stream.Data(), "ok");
  ASSERT_EQ(first.Requests().size(), 2u);
  EXPECT_NE(first.Requests()[1].find("Proxy-Authorization"), std::string::npos);
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_TRUE(second.Requests()[0].starts_with("GET http://second.test/g HTTP/1.0\r\n"));
  EXPECT_EQ(second.Requests()[0].find("Proxy-Authorization"), std::string::npos);
}

// The system's login as a script: the tokens it would send, each for the
// challenge it would get.
class ScriptedLogin : public TProxyLogin {
 public:
  ScriptedLogin(std::string scheme, std::vector<std::pair<std::string, std::string>> steps,
                std::vector<std::string>& challenges)
      : scheme_(std::move(scheme)), steps_(std::move(steps)), challenges_(challenges) {}
  const std::string& Scheme() const override { return scheme_; }
  std::optional<std::string> Next(std::string_view challenge) override {
    challenges_.emplace_back(challenge);
    if (step_ >= steps_.size() || steps_[step_].first != challenge) return std::nullopt;
    return steps_[step_++].second;
  }

 private:
  std::string scheme_;
  std::vector<std::pair<std::string, std::string>> steps_;
  std::vector<std::string>& challenges_;
  size_t step_ = 0;
};

// Without credentials in the setting, the user's own through the system's
// login: the first token on a new connection kept open, the answer to the
// proxy's challenge on that same connection, the 407 pages in between
// dropped; a login the proxy does not take ends at its 407.
TEST(THttpCliThroughAProxy, AProxyIsLoggedInToWithTheUsersOwnCredentials) {
  const std::string url = "http://update.test/f";
  const auto askWho = [](const std::string& authenticate, const std::string& page) {
    return HttpResponse(
        407,
        {{"Proxy-Authenticate", authenticate}, {"Content-Length", std::to_string(page.size())}},
        page);
  };
  const std::string ok = HttpResponse(200, {{"Content-Length", "2"}}, "ok");
  struct Case {
    const char* name;
    std::vector<Script> scripts;  // one per connection
    std::vector<std::pair<std::string, std::string>> steps;
    int status;
    std::string body;
    std::vector<std::string> authorizations;  // what each request told the proxy
  };
  const std::vector<Case> cases = {
      {"NTLM in two round trips",
       {Script().Send(askWho("NTLM", "who?")),
        Script().Send(askWho("NTLM Q0hBTExFTkdF", "still who?")).Next()},
       {{"", "TkVHT1RJQVRF"}, {"Q0hBTExFTkdF", "QVVUSA=="}},
       200,
       "ok",
       {"", "NTLM TkVHT1RJQVRF", "NTLM QVVUSA=="}},
      {"a token the proxy takes at once",
       {Script().Send(askWho("NTLM", ""))},
       {{"", "T0s="}},
       200,
       "ok",
       {"", "NTLM T0s="}},
      {"a login the proxy does not take",
       {Script().Send(askWho("NTLM", "who?")),
        Script().Send(askWho("NTLM Q0hBTExFTkdF", "who?")).Next()},
       {{"", "TkVHT1RJQVRF"}, {"Q0hBTExFTkdF", "QkFE"}},
       407,
       "who?",
       {"", "NTLM TkVHT1RJQVRF", "NTLM QkFE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy;
    for (const auto& script : c.scripts) proxy.Add(script);
    // The last answer, on whichever connection asks last.
    proxy.Add(Script().Send(c.status == 200 ? ok : askWho("NTLM", "who?")));
    Fixture f(url);
    f.cli.Proxies = [&](const HttpUrl&, int) {
      return ProxyAnswer{{Proxy(proxy.port())}, ProxyOrigin::SystemSetting};
    };
    std::vector<std::string> challenges;
    std::vector<std::string> offeredSeen;
    f.cli.ProxyLogins = [&](const std::vector<std::string>& offered, const std::string&) {
      offeredSeen = offered;
      return std::make_unique<ScriptedLogin>("NTLM", c.steps, challenges);
    };
    EXPECT_TRUE(f.Get()) << f.error;
    EXPECT_EQ(f.cli.StatusCode(), c.status);
    EXPECT_EQ(f.stream.Data(), c.body) << "only the last answer's body is the download's";
    EXPECT_EQ(offeredSeen, std::vector<std::string>{"NTLM"});
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), c.authorizations.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      const size_t at = requests[i].find("Proxy-Authorization: ");
      EXPECT_EQ(at == std::string::npos
                    ? std::string()
                    : requests[i].substr(at + 21, requests[i].find('\r', at) - at - 21),
                c.authorizations[i]);
      // The connection is kept for the challenge's answer, and only then.
      EXPECT_EQ(requests[i].find("Proxy-Connection: keep-alive") != std::string::npos, i == 1);
    }
  }
}

// A proxy that offers nothing this system can log in with, or a setting
// that has credentials, leaves the system's login out of it.
TEST(THttpCliThroughAProxy, TheSystemsLoginOnlyWhereTheSettingHasNoCredentials) {
  for (const bool credentials : {true, false}) {
    SCOPED_TRACE(credentials);
    ScriptedServer proxy;
    proxy.Add(Script().Send(
        HttpResponse(407, {{"Proxy-Authenticate", "Basic"}, {"Content-Length", "0"}})));
    proxy.Add(Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
    Fixture f("http://update.test/f");
    f.cli.Proxies = [&](const HttpUrl&, int) {
      return ProxyAnswer{{Proxy(proxy.port(), credentials ? "me" : "", credentials ? "pw" : "")},
                         ProxyOrigin::Variable};
    };
    bool asked = false;
    f.cli.ProxyLogins = [&](const std::vector<std::string>&, const std::string&) {
      asked = true;
      return std::unique_ptr<TProxyLogin>();
    };
    EXPECT_TRUE(f.Get());
    EXPECT_EQ(f.cli.StatusCode(), credentials ? 200 : 407);
    EXPECT_EQ(asked, !credentials);
  }
}

// Anyone on the local network can answer automatic detection: a proxy found
// that way that asks who the user is gets no login, and the log says why.
TEST(THttpCliThroughAProxy, AProxyFoundByAutomaticDetectionIsNotGivenTheUsersLogin) {
  test::TempDir dir;
  OpenRunLog(dir / "run.log");
  ScriptedServer proxy;
  proxy.Add(Script().Send(
      HttpResponse(407, {{"Proxy-Authenticate", "NTLM"}, {"Content-Length", "4"}}, "who?")));
  Fixture f("http://update.test/f");
  f.cli.Proxies = [&](const HttpUrl&, int) {
    return ProxyAnswer{{Proxy(proxy.port())}, ProxyOrigin::Discovered};
  };
  bool asked = false;
  f.cli.ProxyLogins = [&](const std::vector<std::string>&, const std::string&) {
    asked = true;
    return std::unique_ptr<TProxyLogin>();
  };
  EXPECT_TRUE(f.Get()) << f.error;
  OpenRunLog("");
  EXPECT_EQ(f.cli.StatusCode(), 407);
  EXPECT_FALSE(asked);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].find("Proxy-Authorization"), std::string::npos);
  const std::string log = test::ReadFile(dir / "run.log");
  EXPECT_NE(log.find("(automatic detection): 407"), std::string::npos) << log;
  EXPECT_NE(log.find("found by automatic detection is not given the user's login"),
            std::string::npos)
      << log;
}

// A proxy setting that does not read fails the request, with no connection
// anywhere, rather than send it past the proxy the user set.
TEST(THttpCliThroughAProxy, ASettingThatDoesNotReadFailsTheRequest) {
  test::TempDir dir;
  OpenRunLog(dir / "run.log");
  ScriptedServer server;
  server.Route("GET", "/f", Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  Fixture f(server.Url("/f"));
  f.cli.Proxies = [](const HttpUrl&, int) {
    ProxyAnswer refused;
    refused.refusal = "the proxy setting is not an address";
    return refused;
  };
  EXPECT_FALSE(f.Get());
  OpenRunLog("");
  EXPECT_EQ(f.status, 404);
  EXPECT_EQ(f.error, "the proxy setting is not an address");
  EXPECT_EQ(server.Connections(), 0u);
  EXPECT_NE(test::ReadFile(dir / "run.log").find(": failed, the proxy setting is not an address"),
            std::string::npos);
}

// Each request leaves a line: the address, the proxy by its host, how it
// ended; never the proxy's password or what it was told.
TEST(THttpCliThroughAProxy, TheRunLogNamesTheWayButNoCredential) {
  test::TempDir dir;
  OpenRunLog(dir / "run.log");
  ScriptedServer proxy;
  proxy.Add(
      Script().Send(HttpResponse(407, {{"Proxy-Authenticate", "Basic"}, {"Content-Length", "0"}})));
  proxy.Add(Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  const uint16_t dead = ClosedPort();
  const ProxyServer told = Proxy(proxy.port(), "me", "s3cret-pass");
  for (const ProxyRoute& route : {ProxyRoute{told}, ProxyRoute{Proxy(dead, "me", "s3cret-pass")}}) {
    Fixture f("http://update.test/swi/pimzu/pimzu.exe");
    f.cli.Proxies = [&route](const HttpUrl&, int) {
      return ProxyAnswer{route, ProxyOrigin::Variable};
    };
    f.Get();
  }
  OpenRunLog("");
  const std::string log = test::ReadFile(dir / "run.log");
  const std::string via = "GET http://update.test/swi/pimzu/pimzu.exe via proxy 127.0.0.1:";
  EXPECT_NE(log.find(via + std::to_string(proxy.port()) + " (variable): 200 OK, 2 bytes"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(via + std::to_string(dead) + " (variable): failed"), std::string::npos) << log;
  for (const std::string& secret : {std::string("s3cret"), BasicCredentials(told).substr(6),
                                    std::string("Proxy-Authorization")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

class THttpCliOverTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::TrustTestAuthority(); }
};

using test::TlsFront;

// Inside TLS, the request is the very one a plain request sends.
TEST_F(THttpCliOverTls, SendsTheSameRequestInsideTls) {
  ScriptedServer server;
  server.Route("GET", "/swi/pimzu/pimzu.exe",
               Script().Send(HttpResponse(200, {{"Content-Length", "4"}}, "body")));
  TlsFront front(server.port());
  Fixture plain(server.Url("/swi/pimzu/pimzu.exe"));
  ASSERT_TRUE(plain.Get()) << plain.error;
  Fixture tls(front.Url("/swi/pimzu/pimzu.exe"));
  ASSERT_TRUE(tls.Get()) << tls.error;
  EXPECT_EQ(tls.stream.Data(), "body");
  EXPECT_TRUE(tls.cli.BodyWhole());
  ASSERT_EQ(server.Requests().size(), 2u);
  std::string expected = server.Requests()[0];
  const std::string plainHost = "Host: 127.0.0.1:" + std::to_string(server.port());
  expected.replace(expected.find(plainHost), plainHost.size(),
                   "Host: localhost:" + std::to_string(front.port()));
  EXPECT_EQ(server.Requests()[1], expected);
}

// A request keeps to the scheme it started with: from https, https Locations
// are followed; back to http, or from http up to https, it fails (501)
// without a byte going to the other address.
TEST_F(THttpCliOverTls, RedirectionsKeepTheSchemeTheRequestStartedWith) {
  ScriptedServer server;
  ScriptedServer other;
  TlsFront front(server.port());
  const std::string ok = HttpResponse(200, {{"Content-Length", "2"}}, "ok");
  server.Route("GET", "/final", Script().Send(ok));
  server.Route("GET", "/to-https",
               Script().Send(HttpResponse(302, {{"Location", front.Url("/final")}})));
  server.Route("GET", "/to-relative", Script().Send(HttpResponse(301, {{"Location", "final"}})));
  server.Route("GET", "/to-http",
               Script().Send(HttpResponse(302, {{"Location", other.Url("/final")}})));
  server.Route(
      "GET", "/up-to-https",
      Script().Send(HttpResponse(
          302, {{"Location", "https://127.0.0.1:" + std::to_string(other.port()) + "/final"}})));
  struct Case {
    std::string url;
    int status;  // 0: the final page arrived
    std::string refusedTo;
  };
  const Case cases[] = {
      {front.Url("/to-https"), 0, ""},
      {front.Url("/to-relative"), 0, ""},
      {front.Url("/to-http"), 501, other.Url("/final")},
      {server.Url("/up-to-https"), 501,
       "https://127.0.0.1:" + std::to_string(other.port()) + "/final"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    OpenRunLog(dir / "run.log");
    Fixture f(c.url);
    EXPECT_EQ(f.Get(), c.status == 0) << f.error;
    OpenRunLog("");
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.stream.Data(), c.status == 0 ? "ok" : "");
    // The log names the address the redirection led to, not the one it came from.
    const std::string log = test::ReadFile(dir / "run.log");
    if (c.status != 0) {
      EXPECT_NE(log.find("(redirected 1 times, to " + c.refusedTo + "): failed"), std::string::npos)
          << log;
    }
    std::filesystem::remove(test::PathOf(dir / "run.log"));
  }
  EXPECT_EQ(other.Connections(), 0u);
}

// A handshake the server never answers is no way round the limits, nor
// round a cancel.
TEST_F(THttpCliOverTls, AStalledHandshakeEndsAtTheLimitsAndOnAbort) {
  struct Case {
    const char* name;
    int idleMs, deadlineMs, abortMs;
    std::string error;
  };
  const Case cases[] = {
      {"deadline", 0, 400, 0, "Request took too long"},
      {"idle limit", 300, 0, 0, "Connection timed out"},
      {"abort", 0, 0, 100, "Connection aborted on request"},
  };
  TlsFront front(0, "mode=stall");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(front.Url("/f"));
    f.cli.IdleTimeoutMs = c.idleMs;
    f.cli.DeadlineMs = c.deadlineMs;
    TTimer abort([&f] { f.cli.Abort(); });
    if (c.abortMs > 0) abort.Start(c.abortMs, true);
    EXPECT_FALSE(f.Get());
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.error, c.error);
  }
}

// A server TLS refuses is a connection that cannot be made (404), and the
// run log says why.
TEST_F(THttpCliOverTls, ARefusedCertificateFailsTheRequestAndTheLogSaysWhy) {
  test::TempDir dir;
  OpenRunLog(dir / "run.log");
  ScriptedServer server;
  TlsFront front(server.port(), "cert=wronghost");
  Fixture f(front.Url("/f"));
  EXPECT_FALSE(f.Get());
  OpenRunLog("");
  EXPECT_EQ(f.status, 404);
  EXPECT_NE(f.error.find("localhost"), std::string::npos) << f.error;
  EXPECT_NE(test::ReadFile(dir / "run.log").find(f.error), std::string::npos);
  EXPECT_TRUE(server.Requests().empty());
}

// Through a proxy, an https request asks for a tunnel to the server's port,
// logs in to the proxy for it as a plain request would, and sends the
// request itself only inside TLS with the server. A proxy that will not open
// the tunnel fails the request: its 407 is no answer of the server's.
TEST_F(THttpCliOverTls, ThroughAProxyTheRequestGoesInATunnel) {
  ScriptedServer server;
  server.Route("GET", "/f", Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  TlsFront origin(server.port());
  const ProxyServer told{"127.0.0.1", 0, "me", "secret"};
  const std::string credentials = BasicCredentials(told);
  TlsFront proxy(origin.port(), "mode=tunnel auth=" + credentials.substr(6));
  struct Case {
    const char* name;
    std::string user, password;
    int status;
  };
  const Case cases[] = {
      {"told who the user is", "me", "secret", 200},
      {"the wrong password", "me", "wrong", 404},
      {"no credentials", "", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(origin.Url("/f"));
    f.cli.Proxies = [&](const HttpUrl&, int) {
      return ProxyAnswer{{Proxy(proxy.port(), c.user, c.password)}, ProxyOrigin::Variable};
    };
    EXPECT_EQ(f.Get(), c.status == 200) << f.error;
    EXPECT_EQ(c.status == 200 ? f.cli.StatusCode() : f.status, c.status);
    if (c.status != 200) {
      EXPECT_NE(f.error.find("refused the tunnel"), std::string::npos) << f.error;
      EXPECT_EQ(f.cli.StatusCode(), 0);
    }
    EXPECT_EQ(f.stream.Data(), c.status == 200 ? "ok" : "");
    const std::string connect = "request CONNECT localhost:" + std::to_string(origin.port()) +
                                " HTTP/1.1\\r\\nHost: localhost:" + std::to_string(origin.port()) +
                                "\\r\\n";
    const std::string first = proxy.NextEvent();
    EXPECT_TRUE(first.starts_with(connect)) << first;
    EXPECT_EQ(first.find("Proxy-Authorization"), std::string::npos) << first;
    if (!c.user.empty()) {
      const std::string second = proxy.NextEvent();
      EXPECT_TRUE(second.starts_with(connect)) << second;
      EXPECT_NE(
          second.find("Proxy-Authorization: " + BasicCredentials(Proxy(0, c.user, c.password))),
          std::string::npos)
          << second;
    }
  }
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].starts_with("GET /f HTTP/1.0\r\n")) << server.Requests()[0];
  EXPECT_EQ(server.Requests()[0].find("Proxy-"), std::string::npos);
}

// The user's own login to the proxy for a tunnel: the challenge and its
// answer on one connection, then the tunnel's 200, which has no length (the
// tunnel starts where its head ends).
TEST_F(THttpCliOverTls, TheSystemsLoginToTheProxyOpensTheTunnel) {
  ScriptedServer server;
  server.Route("GET", "/f", Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
  TlsFront origin(server.port());
  TlsFront proxy(origin.port(), "mode=tunnel login=ntlm");
  Fixture f(origin.Url("/f"));
  f.cli.DeadlineMs = 10000;
  f.cli.Proxies = [&](const HttpUrl&, int) {
    return ProxyAnswer{{Proxy(proxy.port())}, ProxyOrigin::SystemSetting};
  };
  std::vector<std::string> challenges;
  f.cli.ProxyLogins = [&](const std::vector<std::string>&, const std::string&) {
    return std::make_unique<ScriptedLogin>("NTLM",
                                           std::vector<std::pair<std::string, std::string>>{
                                               {"", "TkVHT1RJQVRF"}, {"Y2hhbGxlbmdl", "QVVUSA=="}},
                                           challenges);
  };
  ASSERT_TRUE(f.Get()) << f.error;
  EXPECT_EQ(f.stream.Data(), "ok");
  EXPECT_EQ(challenges, (std::vector<std::string>{"", "Y2hhbGxlbmdl"}));
  EXPECT_EQ(proxy.NextEvent().find("Proxy-Authorization"), std::string::npos);
  EXPECT_NE(proxy.NextEvent().find("Proxy-Authorization: NTLM TkVHT1RJQVRF"), std::string::npos);
  EXPECT_NE(proxy.NextEvent().find("Proxy-Authorization: NTLM QVVUSA=="), std::string::npos);
}

// Whatever a proxy (or anyone before it) answers to CONNECT other than a
// tunnel is no answer of the server's: no status, header or page of it
// reaches the caller, and no Location of it is followed.
TEST_F(THttpCliOverTls, NoAnswerToConnectButTheTunnelReachesTheCaller) {
  const std::string answers[] = {
      HttpResponse(403, {{"Content-Length", "6"}}, "denied"),
      HttpResponse(302, {{"Location", "https://elsewhere.test/f"}, {"Content-Length", "0"}}),
      HttpResponse(304, {{"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"}}),
      HttpResponse(407, {{"Content-Length", "4"}}, "who?"),
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, answer.find('\r')));
    ScriptedServer proxy;
    proxy.Add(Script().Send(answer));
    Fixture f("https://update.test/f");
    f.cli.Proxies = [&](const HttpUrl&, int) {
      return ProxyAnswer{{Proxy(proxy.port())}, ProxyOrigin::Variable};
    };
    f.cli.ProxyLogins = nullptr;
    EXPECT_FALSE(f.Get());
    EXPECT_EQ(f.status, 404);
    EXPECT_NE(f.error.find("refused the tunnel to update.test"), std::string::npos) << f.error;
    EXPECT_TRUE(f.cli.RcvdHeader().empty());
    EXPECT_EQ(f.stream.Data(), "");
    EXPECT_EQ(f.docBegins, 0);
    EXPECT_EQ(proxy.Requests().size(), 1u);
  }
}

// Inside the tunnel only the server speaks: its 407 tells the proxy nothing,
// and the proxy's credentials go nowhere on account of it.
TEST_F(THttpCliOverTls, TheServersOwn407IsNoCallForTheProxysLogin) {
  ScriptedServer server;
  server.Route("GET", "/f",
               Script().Send(HttpResponse(
                   407, {{"Proxy-Authenticate", "Basic realm=\"srv\""}, {"Content-Length", "0"}})));
  TlsFront origin(server.port());
  TlsFront proxy(origin.port(), "mode=tunnel");
  Fixture f(origin.Url("/f"));
  f.cli.Proxies = [&](const HttpUrl&, int) {
    return ProxyAnswer{{Proxy(proxy.port(), "me", "secret")}, ProxyOrigin::Variable};
  };
  test::TempDir dir;
  OpenRunLog(dir / "run.log");
  EXPECT_TRUE(f.Get()) << f.error;
  OpenRunLog("");
  EXPECT_EQ(f.cli.StatusCode(), 407);
  EXPECT_EQ(server.Requests().size(), 1u) << "a second tunnel for a login nobody asked for";
  EXPECT_EQ(proxy.NextEvent().find("Proxy-Authorization"), std::string::npos);
  const std::string log = test::ReadFile(dir / "run.log");
  EXPECT_NE(log.find(": 407 "), std::string::npos) << log;
  EXPECT_EQ(log.find("the proxy refused"), std::string::npos)
      << "the server's 407 is not the proxy's";
}

}  // namespace
}  // namespace pimzu
