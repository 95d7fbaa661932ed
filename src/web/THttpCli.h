// A small HTTP/1.0 client over TcpLink, in TLS for https (HTTP/1.1, one
// request per connection, to a host that refuses HTTP/1.0). Get and Head are
// synchronous: they run a nested event loop until the request has ended, so
// timers, socket events and button presses are served meanwhile. StartGet and
// StartHead send a request on its way and return at once, so that requests of
// several clients are in flight together; Wait then serves events until it
// has ended. Redirections are followed, within the scheme the request started
// with.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/AppEnd.h"
#include "base/Events.h"
#include "base/Streams.h"
#include "web/HttpRequest.h"
#include "web/HttpResponse.h"
#include "web/ProxyChoice.h"
#include "web/ProxyLogin.h"

namespace pimzu {

class TlsLink;

// A request that failed: status 404 for a name that does not resolve, a
// connection that cannot be made (TLS that fails among them) or an aborted
// request; 501 for an address that is not http or https, or a redirection to
// the other of the two; otherwise the server's final status.
class EHttpException : public std::runtime_error {
 public:
  EHttpException(int status, const std::string& reason)
      : std::runtime_error(reason), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

class THttpCli : private ResponseListener {
 public:
  THttpCli();
  ~THttpCli() override;
  THttpCli(const THttpCli&) = delete;
  THttpCli& operator=(const THttpCli&) = delete;

  // Settings; an empty text sends no header line.
  std::string URL;
  std::string RequestVer = "1.0";
  std::string Agent;
  std::string Accept;
  std::string Reference;
  std::string Connection;
  std::string Cookie;
  // A part of the file, and the validator it must still have for the part
  // to come (otherwise the server sends the whole).
  std::string Range;
  std::string IfRange;
  bool NoCache = false;
  bool FollowRelocation = true;
  int LocationChangeMaxCount = 5;
  TStream* RcvdStream = nullptr;
  // A GET that ends, as a success, once the final answer's header is in:
  // its body is not wanted.
  bool StopAfterHead = false;
  // Milliseconds without a byte from the server after which the request
  // fails; 0 waits as long as it takes.
  int IdleTimeoutMs = 0;
  // Milliseconds after which the whole request, redirections included, fails
  // however the server trickles; 0 sets no such limit.
  int DeadlineMs = 0;
  // The way out for each host a request goes to: by default the user's proxy
  // settings. A proxy that cannot be reached makes way for the next one; one
  // that asks who the user is (407) is told once, where its setting has
  // credentials, and the answer goes to that proxy alone.
  std::function<ProxyAnswer(const HttpUrl& url, int deadlineMs)> Proxies = ProxiesFor;
  // Where the setting has no credentials, a proxy that asks is logged in to
  // with the user's own (the system's integrated login), if it offers a way.
  std::function<std::unique_ptr<TProxyLogin>(const std::vector<std::string>& offered,
                                             const std::string& proxyHost)>
      ProxyLogins = StartProxyLogin;
  std::function<void()> OnDocBegin;
  std::function<void(const char* buffer, int len)> OnDocData;

  // Throw EHttpException on failure, and for a final status of 400 or above
  // other than 401 and 407 (the body is stored all the same).
  void Get();
  void Head();
  void StartGet();
  void StartHead();
  // Serves events until the started request has ended, then throws as Get
  // and Head do.
  void Wait();
  // A started request has not ended yet.
  bool Running() const { return running_; }
  // Ends a running request at once; it then fails as "Connection aborted on request".
  void Abort();

  // What the final response said; the header lines of redirections are not kept.
  int StatusCode() const { return head_.status; }
  const std::string& ReasonPhrase() const { return head_.reason; }
  const std::vector<std::string>& RcvdHeader() const { return head_.lines; }
  const std::string& ContentEncoding() const { return head_.contentEncoding; }
  const std::string& ContentRange() const { return head_.contentRange; }
  // The announced length as a signed 32-bit value: -1 when none was announced
  // or it does not fit; ContentLength64 keeps the whole value.
  int ContentLength() const;
  int64_t ContentLength64() const { return head_.contentLength; }
  // Body bytes of the current response stored so far.
  int64_t RcvdCount() const { return rcvdCount_; }
  // The body arrived whole: its announced length, its last chunk, or an
  // orderly close for a body that runs to the close.
  bool BodyWhole() const { return bodyWhole_; }
  // A write to the receive stream failed, which ended the request.
  bool WriteFailed() const { return writeFailed_; }

 private:
  void Start(bool head);
  void StartHop();
  // A connection along the current way of the route; another way, if any.
  void Connect();
  void TakeNextWay(const std::string& reason);
  // The request's bytes for the current way, as the login stands.
  std::string RequestBytes() const;
  // A proxy's 407: whether the login goes on (on a new connection, or on
  // this one once the answer's body is read).
  bool TakeLoginStep(const ResponseHead& head, const ProxyServer& proxy);
  // Back to no login at all: a new hop, or another way.
  void ForgetLogin();
  // Starts call once this connection's callbacks have unwound, unless the
  // request has ended or moved on meanwhile.
  void AfterThisConnection(std::function<void()> call);
  int RemainingMs() const;
  // One line of the run log for the request as it ended.
  void LogRequest() const;
  // This exchange is with the current way's proxy, not the server.
  bool SpeakingToProxy() const;
  // The version the request goes in to the current hop's host: HTTP/1.1
  // where that host has refused HTTP/1.0 in this run.
  std::string HopVersion() const;
  // For the answer to the request of the moment (CONNECT while tunneling).
  std::unique_ptr<ResponseParser> NewParser() const;
  void StartTls();
  void TlsFailed(const std::string& reason);
  void Received(std::string_view bytes);
  void Closed(bool orderly);
  void Finish(int errorStatus = 0, const std::string& error = "");
  bool OnHead(const ResponseHead& head) override;
  bool OnBody(std::string_view block) override;

  // Calls put off for this client check that it is still there.
  const std::shared_ptr<char> alive_ = std::make_shared<char>();
  // An end asked for aborts the request, from its start until it is waited for.
  std::optional<AppEndWatch> endWatch_;
  TTimer idleTimer_;
  TTimer deadlineTimer_;
  std::unique_ptr<TlsLink> link_;
  std::unique_ptr<ResponseParser> parser_;
  TNestedLoop* loop_ = nullptr;
  bool running_ = false;
  bool headRequest_ = false;
  std::string currentUrl_;
  // The scheme the request started with: its redirections keep to it.
  std::string scheme_;
  HttpUrl hopUrl_;
  // An https request through a proxy: waiting for the proxy's tunnel.
  bool tunneling_ = false;
  int hops_ = 0;
  // Counts connections given up for another (a redirection, the next proxy,
  // the same proxy told who the user is): their late callbacks are ignored.
  int attempt_ = 0;
  ProxyRoute route_;
  ProxyOrigin origin_ = ProxyOrigin::None;
  size_t way_ = 0;
  // What the current way's proxy is told (Proxy-Authorization), and whether
  // the connection is kept for the login's next round trip.
  std::string proxyAuthorization_;
  bool basicSent_ = false;
  std::unique_ptr<TProxyLogin> login_;
  bool loginTried_ = false;
  // The user's login was not given to a proxy that asked for it.
  bool loginWithheld_ = false;
  bool keepForLogin_ = false;
  // The 407's body is read and dropped, then the next request goes out on the
  // same connection, as the login's exchange needs.
  bool continueHere_ = false;
  std::chrono::steady_clock::time_point started_;
  ResponseHead head_;
  int64_t rcvdCount_ = 0;
  bool docBegun_ = false;
  bool bodyWhole_ = false;
  bool stoppedAfterHead_ = false;
  bool writeFailed_ = false;
  int errorStatus_ = 0;
  std::string error_;
};

}  // namespace pimzu
