#include "web/TlsLink.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/Events.h"
#include "fixtures/ScriptedServer.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TlsFront.h"

namespace pimzu {
namespace {

using test::HttpResponse;
using test::Script;
using test::ScriptedServer;
using test::TlsCertificate;
using test::TlsFront;

constexpr char kRequest[] = "GET /f HTTP/1.0\r\nHost: localhost\r\n\r\n";

struct Exchange {
  std::string data;
  bool ended = false;
  bool orderly = false;
  std::string refused;
  std::string failed;
  bool resumed = false;
};

// One connection through the front: TLS with host, the request, and what came of it.
Exchange Talk(uint16_t port, const std::string& host, const std::string& pinnedPem = "") {
  Exchange x;
  TNestedLoop loop;
  TlsLink link(TlsLink::Events{
      .data = [&](std::string_view bytes) { x.data.append(bytes); },
      .closed =
          [&](bool orderly, const std::string&) {
            x.ended = true;
            x.orderly = orderly;
            loop.Quit();
          },
      .failed =
          [&](const std::string& reason) {
            x.failed = reason;
            loop.Quit();
          },
      .refused =
          [&](const std::string& reason) {
            x.refused = reason;
            loop.Quit();
          },
  });
  TTimer limit([&] {
    x.failed = "no end within 20 s";
    loop.Quit();
  });
  limit.Start(20000, true);
  link.Secure(host, port, pinnedPem);
  link.Send(kRequest);
  link.Open("127.0.0.1", port);
  loop.Run();
  x.resumed = link.Resumed();
  return x;
}

class TlsLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::TrustTestAuthority(); }
};

// Nothing of the request reaches a server the session does not trust: the
// refusal comes before a byte of it is sealed.
TEST_F(TlsLinkTest, OnlyATrustedServerForTheNameHearsTheRequest) {
  struct Case {
    const char* name;
    std::string cert, tls, host, pin;
    bool trusted;
  };
  const Case cases[] = {
      {"a good chain", "good", "modern", "localhost", "", true},
      {"a good chain for the address", "good", "modern", "127.0.0.1", "", true},
      {"an expired certificate", "expired", "modern", "localhost", "", false},
      {"another name's certificate", "wronghost", "modern", "localhost", "", false},
      {"another name's, for the address", "wronghost", "modern", "127.0.0.1", "", false},
      {"a self-signed certificate", "selfsigned", "modern", "localhost", "", false},
      {"TLS 1.0 alone", "good", "old", "localhost", "", false},
      {"the pinned authority's chain", "other", "modern", "localhost", "other-ca", true},
      {"the pinned authority is the system's too", "good", "modern", "localhost", "ca", true},
      {"a chain the system trusts, another pinned", "good", "modern", "localhost", "other-ca",
       false},
      {"another authority's chain, none pinned", "other", "modern", "localhost", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Add(Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
    TlsFront front(server.port(), "cert=" + c.cert + " tls=" + c.tls);
    const Exchange x = Talk(front.port(), c.host, c.pin.empty() ? "" : TlsCertificate(c.pin));
    EXPECT_TRUE(x.failed.empty()) << x.failed;
    if (c.trusted) {
      EXPECT_EQ(x.refused, "");
      EXPECT_TRUE(x.data.ends_with("\r\n\r\nok")) << x.data;
      ASSERT_EQ(server.Requests().size(), 1u);
      EXPECT_EQ(server.Requests()[0], kRequest);
    } else {
      EXPECT_NE(x.refused, "");
      EXPECT_EQ(x.data, "");
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

TEST_F(TlsLinkTest, TheReasonForARefusalNamesTheHostAndWhatWasWrong) {
  ScriptedServer server;
  TlsFront front(server.port(), "cert=expired");
  const Exchange x = Talk(front.port(), "localhost");
  EXPECT_NE(x.refused.find("localhost"), std::string::npos) << x.refused;
  EXPECT_NE(x.refused.find("expired"), std::string::npos) << x.refused;
}

TEST_F(TlsLinkTest, APinThatIsNoCertificateTrustsNothing) {
  ScriptedServer server;
  TlsFront front(server.port());
  const Exchange x = Talk(front.port(), "localhost", "-----BEGIN CERTIFICATE-----\nbroken\n");
  EXPECT_NE(x.refused, "");
  EXPECT_TRUE(server.Requests().empty());
}

// A TLS session that just stops may have been cut off by anyone on the way:
// only the server's own end of the session is an orderly close, which a body
// that runs to the close needs to count as whole.
TEST_F(TlsLinkTest, OnlyTheServersEndOfTheSessionIsAnOrderlyClose) {
  for (const std::string close : {"notify", "abrupt"}) {
    SCOPED_TRACE(close);
    ScriptedServer server;
    server.Add(Script().Send(HttpResponse(200, {}, "body to the close")).Close());
    TlsFront front(server.port(), "close=" + close);
    const Exchange x = Talk(front.port(), "localhost");
    EXPECT_TRUE(x.data.ends_with("body to the close")) << x.data;
    EXPECT_TRUE(x.ended);
    EXPECT_EQ(x.orderly, close == "notify");
  }
}

// Many records, in whatever pieces TCP brings them, and every byte in order.
TEST_F(TlsLinkTest, ALargeBodyArrivesWhole) {
  std::string body(8 * 1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 5);
  ScriptedServer server;
  server.Add(Script().Send(HttpResponse(200, {}, body)).Close());
  TlsFront front(server.port());
  const Exchange x = Talk(front.port(), "localhost");
  EXPECT_TRUE(x.orderly);
  ASSERT_TRUE(x.data.ends_with(body)) << x.data.size();
  EXPECT_EQ(x.data.size(), HttpResponse(200).size() + body.size());
}

// The server is named in the handshake, so that a server for many hosts
// shows the right certificate; an address is no name and is not sent.
TEST_F(TlsLinkTest, TheHandshakeNamesTheServer) {
  ScriptedServer server;
  server.Route("GET", "/f", Script().Send(HttpResponse(200, {{"Content-Length", "0"}})));
  TlsFront front(server.port());
  EXPECT_EQ(Talk(front.port(), "localhost").refused, "");
  const std::string named = front.NextEvent();
  EXPECT_TRUE(named.starts_with("handshake TLSv1.")) << named;
  EXPECT_TRUE(named.ends_with(" localhost")) << named;
  EXPECT_EQ(Talk(front.port(), "127.0.0.1").refused, "");
  const std::string unnamed = front.NextEvent();
  EXPECT_TRUE(unnamed.ends_with(" -")) << unnamed;
}

// A run's later connections to one server resume the first one's session,
// under TLS 1.3 (a ticket each) and TLS 1.2 alike, and another name starts
// afresh; with OpenSSL another trust does too (SChannel checks the pinned
// authority itself, from the session as after a full handshake). A kept
// session is no way around the certificate's check: a pin the server's chain
// does not lead to refuses it. Wine's SChannel resumes nothing: there, the
// client's word must only agree with the server's.
TEST_F(TlsLinkTest, ALaterSessionWithTheSameServerResumes) {
#ifdef _WIN32
  const std::optional<bool> anotherTrustResumes;
#else
  const std::optional<bool> anotherTrustResumes = false;
#endif
  for (const char* tls : {"modern", "tls12"}) {
    SCOPED_TRACE(tls);
    ScriptedServer server;
    server.Route("GET", "/f", Script().Send(HttpResponse(200, {{"Content-Length", "2"}}, "ok")));
    TlsFront front(server.port(), std::string("tls=") + tls);
    struct Step {
      const char* name;
      std::string host, pin;
      std::optional<bool> resumed;  // nothing: either
      bool trusted;
    };
    const Step steps[] = {
        {"the first", "localhost", "", false, true},
        {"the second", "localhost", "", true, true},
        {"the third", "localhost", "", true, true},
        {"another trust", "localhost", TlsCertificate("ca"), anotherTrustResumes, true},
        {"a pin the server's chain does not lead to", "localhost", TlsCertificate("other-ca"),
         std::nullopt, false},
        {"another name", "127.0.0.1", "", false, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      const Exchange x = Talk(front.port(), step.host, step.pin);
      if (!step.trusted) {
        EXPECT_NE(x.refused, "");
        EXPECT_EQ(x.data, "");
        EXPECT_TRUE(front.NextEvent().starts_with("handshake"));
        continue;
      }
      EXPECT_EQ(x.refused, "");
      EXPECT_TRUE(x.data.ends_with("\r\n\r\nok")) << x.data;
      const std::string event = front.NextEvent();
      EXPECT_TRUE(event.starts_with("handshake TLSv1.")) << event;
      EXPECT_EQ(event.ends_with(" resumed"), x.resumed) << event;
      if (step.resumed && (!*step.resumed || !test::UnderWine())) {
        EXPECT_EQ(x.resumed, *step.resumed);
      }
    }
    TlsFront expired(server.port(), std::string("cert=expired tls=") + tls);
    EXPECT_NE(Talk(expired.port(), "localhost").refused, "");
  }
}

}  // namespace
}  // namespace pimzu
