#include "web/THttpCli.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>

#include "base/AppEnd.h"
#include "base/RunLog.h"
#include "base/Text.h"
#include "web/HttpUrl.h"
#include "web/TlsLink.h"
#include "web/TlsTrust.h"

namespace pimzu {
namespace {

constexpr int kClientError = 404;
constexpr int kNotHttp = 501;
// Why a proxy's 407 went unanswered with the user's own login.
constexpr char kWithheld[] = "; a proxy found by automatic detection is not given the user's login";
constexpr char kAborted[] = "Connection aborted on request";
// A server's reason phrase is its own text: the log keeps a line's worth.
constexpr size_t kLoggedReasonBytes = 100;

// The hosts (host:port) that have answered HTTP/1.0 with "426 Upgrade
// Required" or "505 HTTP Version Not Supported": they are asked in HTTP/1.1
// for the rest of the run.
std::set<std::string>& Http11Hosts() {
  static std::set<std::string> hosts;
  return hosts;
}

bool RefusesHttp10(int status) {
  return status == 426 || status == 505;
}

}  // namespace

THttpCli::THttpCli()
    : idleTimer_([this] { Finish(kClientError, "Connection timed out"); }),
      deadlineTimer_([this] { Finish(kClientError, "Request took too long"); }) {}

// A request given up unfinished still has its line in the log.
THttpCli::~THttpCli() {
  Abort();
}

int THttpCli::ContentLength() const {
  return head_.contentLength >= 0 && head_.contentLength <= INT_MAX
             ? static_cast<int>(head_.contentLength)
             : -1;
}

void THttpCli::Get() {
  StartGet();
  Wait();
}

void THttpCli::Head() {
  StartHead();
  Wait();
}

void THttpCli::StartGet() {
  Start(false);
}

void THttpCli::StartHead() {
  Start(true);
}

void THttpCli::Abort() {
  Finish(kClientError, kAborted);
}

void THttpCli::Start(bool head) {
  if (running_) throw std::logic_error("THttpCli: a request is already running");
  headRequest_ = head;
  hops_ = 0;
  writeFailed_ = false;
  errorStatus_ = 0;
  error_.clear();
  currentUrl_ = URL;
  const auto asked = ParseUrl(URL);
  scheme_ = asked ? asked->scheme : "";
  route_.clear();
  origin_ = ProxyOrigin::None;
  hopUrl_ = {};
  running_ = true;
  started_ = std::chrono::steady_clock::now();

  endWatch_.emplace([this] { Abort(); });
  if (DeadlineMs > 0) deadlineTimer_.Start(DeadlineMs, true);
  if (AppEndRequested()) {
    Abort();
  } else {
    StartHop();
  }
}

void THttpCli::Wait() {
  if (running_) {
    TNestedLoop loop;
    loop_ = &loop;
    loop.Run();
    loop_ = nullptr;
  }
  endWatch_.reset();
  link_.reset();
  parser_.reset();

  if (errorStatus_ != 0) throw EHttpException(errorStatus_, error_);
  const int status = head_.status;
  if (status >= 400 && status != 401 && status != 407) throw EHttpException(status, head_.reason);
}

void THttpCli::StartHop() {
  const auto url = ParseUrl(currentUrl_);
  // Not quoted: an address that does not parse may hold a user and password.
  if (!url) return Finish(kNotHttp, "Invalid URL");
  // Never a silent change of scheme: from http to https is for the
  // publisher's setting to ask, and from https back to http would be a downgrade.
  if (url->scheme != scheme_) {
    return Finish(kNotHttp,
                  "Protocol not supported: " + url->scheme + " (redirected from " + scheme_ + ")");
  }
  hopUrl_ = *url;
  // Each host is asked about afresh: a bypass list may name one and not another.
  ProxyAnswer answer = Proxies ? Proxies(hopUrl_, RemainingMs()) : ProxyAnswer{};
  route_ = std::move(answer.route);
  origin_ = answer.origin;
  if (route_.empty()) route_.push_back(std::nullopt);
  way_ = 0;
  // Ended while the way was being found (a proxy discovery serves events).
  if (!running_) return;
  if (!answer.refusal.empty()) return Finish(kClientError, answer.refusal);
  ForgetLogin();
  Connect();
}

void THttpCli::ForgetLogin() {
  proxyAuthorization_.clear();
  basicSent_ = false;
  login_.reset();
  loginTried_ = false;
  loginWithheld_ = false;
  keepForLogin_ = false;
  continueHere_ = false;
}

std::string THttpCli::HopVersion() const {
  return RequestVer == "1.0" && Http11Hosts().contains(Authority(hopUrl_)) ? "1.1" : RequestVer;
}

std::string THttpCli::RequestBytes() const {
  RequestSettings settings;
  settings.version = HopVersion();
  settings.accept = Accept;
  settings.reference = Reference;
  settings.connection = Connection;
  // One request per connection, as in HTTP/1.0.
  if (settings.version == "1.1" && settings.connection.empty()) settings.connection = "close";
  settings.agent = Agent;
  settings.noCache = NoCache;
  settings.cookie = Cookie;
  settings.range = Range;
  settings.ifRange = IfRange;
  if (SpeakingToProxy()) {
    settings.absoluteTarget = true;
    settings.proxyAuthorization = proxyAuthorization_;
    if (keepForLogin_) settings.proxyConnection = "keep-alive";
  }
  if (tunneling_) return BuildConnect(hopUrl_, settings);
  return BuildRequest(headRequest_ ? "HEAD" : "GET", hopUrl_, settings);
}

void THttpCli::Connect() {
  head_ = {};
  rcvdCount_ = 0;
  docBegun_ = false;
  bodyWhole_ = false;
  stoppedAfterHead_ = false;
  const std::optional<ProxyServer>& proxy = route_[way_];
  const bool https = hopUrl_.scheme == "https";
  tunneling_ = https && proxy;
  parser_ = NewParser();
  link_ = std::make_unique<TlsLink>(TlsLink::Events{
      .data = [this](std::string_view bytes) { Received(bytes); },
      .closed = [this](bool orderly, const std::string&) { Closed(orderly); },
      .failed = [this](const std::string& reason) { TakeNextWay(reason); },
      .refused = [this](const std::string& reason) { TlsFailed(reason); },
  });
  if (IdleTimeoutMs > 0) idleTimer_.Start(IdleTimeoutMs, true);
  if (https && !tunneling_) StartTls();
  link_->Send(RequestBytes());
  if (proxy) {
    link_->Open(proxy->host, proxy->port);
  } else {
    link_->Open(hopUrl_.host, hopUrl_.port);
  }
}

// The Basic credentials of the setting, once; without any, the user's own
// through the system's login, for as many round trips as it takes. Anything
// else ends the request at the 407.
bool THttpCli::TakeLoginStep(const ResponseHead& head, const ProxyServer& proxy) {
  if (!proxy.user.empty()) {
    if (basicSent_) return false;
    basicSent_ = true;
    proxyAuthorization_ = BasicCredentials(proxy);
    AfterThisConnection([this] { Connect(); });
    return true;
  }
  // The schemes the proxy offers, and what it says along with the login's own.
  std::vector<std::string> offered;
  std::string challenge;
  for (const std::string& line : head.lines) {
    constexpr std::string_view kName = "Proxy-Authenticate:";
    if (line.size() < kName.size() || !SameIgnoringCase(line.substr(0, kName.size()), kName)) {
      continue;
    }
    std::string_view value(line);
    value.remove_prefix(kName.size());
    while (value.starts_with(' ')) value.remove_prefix(1);
    const std::string_view scheme = value.substr(0, value.find(' '));
    offered.emplace_back(scheme);
    if (login_ && SameIgnoringCase(scheme, login_->Scheme()) && scheme.size() < value.size()) {
      challenge = std::string(value.substr(scheme.size() + 1));
    }
  }
  if (!login_) {
    if (loginTried_) return false;
    loginTried_ = true;
    // The user's login goes only to a proxy the user or an administrator set.
    if (origin_ == ProxyOrigin::Discovered) {
      loginWithheld_ = true;
      return false;
    }
    login_ = ProxyLogins ? ProxyLogins(offered, proxy.host) : nullptr;
    const auto token = login_ ? login_->Next("") : std::nullopt;
    if (!token) return false;
    proxyAuthorization_ = login_->Scheme() + " " + *token;
    keepForLogin_ = true;
    AfterThisConnection([this] { Connect(); });
    return true;
  }
  // The proxy's challenge, answered on the connection it came on.
  const auto token = challenge.empty() ? std::nullopt : login_->Next(challenge);
  if (!token) return false;
  proxyAuthorization_ = login_->Scheme() + " " + *token;
  keepForLogin_ = false;
  continueHere_ = true;
  return true;
}

// A proxy that cannot be reached, or refuses the connection: the next way;
// with none left, the request fails as a connection that cannot be made.
void THttpCli::TakeNextWay(const std::string& reason) {
  if (!running_) return;
  if (way_ + 1 >= route_.size()) return Finish(kClientError, reason);
  ++way_;
  ForgetLogin();
  AfterThisConnection([this] { Connect(); });
}

void THttpCli::AfterThisConnection(std::function<void()> call) {
  const int attempt = ++attempt_;
  link_->Close();
  idleTimer_.Stop();
  PostCall([this, attempt, call = std::move(call), alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired() && running_ && attempt_ == attempt) call();
  });
}

// The address as parsed and the proxy by its host alone: no credential of
// either reaches the log.
void THttpCli::LogRequest() const {
  const auto asked = ParseUrl(URL);
  std::string line = std::string(headRequest_ ? "HEAD " : "GET ") +
                     (asked ? UrlText(*asked) : "an address that does not parse");
  if (hops_ > 0) {
    // The address the last redirection named, followed or refused.
    const auto to = ParseUrl(currentUrl_);
    line += " (redirected " + std::to_string(hops_) + " times, to " +
            (to ? UrlText(*to) : "an address that does not parse") + ")";
  }
  const std::optional<ProxyServer>& proxy = route_.empty() ? std::nullopt : route_[way_];
  if (proxy) {
    line += " via proxy " + proxy->host + ":" + std::to_string(proxy->port) + " (" +
            ProxyOriginName(origin_) + ")";
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started_)
                      .count();
  if (errorStatus_ != 0) {
    line += ": failed, " + error_;
  } else {
    line += ": " + std::to_string(head_.status) + " " + head_.reason.substr(0, kLoggedReasonBytes) +
            ", " + std::to_string(rcvdCount_) + " bytes";
    if (stoppedAfterHead_) {
      line += ", its header only";
    } else if (head_.status != 0 && !bodyWhole_) {
      line += ", cut short";
    }
    // Inside a tunnel, a 407 is the server's own.
    if (head_.status == 407 && proxy && SpeakingToProxy()) {
      line += std::string(" (the proxy refused: it asks who the user is") +
              (loginWithheld_ ? kWithheld : "") + ")";
    }
  }
  LogLine(line + ", " + std::to_string(ms) + " ms");
}

int THttpCli::RemainingMs() const {
  if (DeadlineMs <= 0) return 0;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started_)
                         .count();
  return static_cast<int>(std::max<int64_t>(1, DeadlineMs - spent));
}

// Inside a tunnel the exchange is with the server itself: nothing in it is
// for the proxy, and nothing from it is the proxy's.
bool THttpCli::SpeakingToProxy() const {
  return route_[way_] && (tunneling_ || hopUrl_.scheme == "http");
}

std::unique_ptr<ResponseParser> THttpCli::NewParser() const {
  return std::make_unique<ResponseParser>(tunneling_ ? ResponseParser::ForConnect()
                                                     : ResponseParser(headRequest_));
}

void THttpCli::StartTls() {
  link_->Secure(hopUrl_.host, hopUrl_.port, PinnedAuthority(hopUrl_.host));
}

// A certificate or protocol the request may not trust is a connection that
// cannot be made; support reads why on standard error and in the run log.
void THttpCli::TlsFailed(const std::string& reason) {
  if (!running_) return;
  std::fprintf(stderr, "pimzu_l: %s\n", reason.c_str());
  Finish(kClientError, reason);
}

void THttpCli::Received(std::string_view bytes) {
  if (!running_) return;
  if (IdleTimeoutMs > 0) idleTimer_.Start(IdleTimeoutMs, true);
  const int attempt = attempt_;
  parser_->Feed(bytes, *this);
  // Aborted, or off to another connection.
  if (!running_ || attempt_ != attempt) return;
  if (writeFailed_) return Finish();
  if (parser_->state() == ResponseParser::State::Failed) {
    return Finish(kClientError, parser_->error());
  }
  if (parser_->state() == ResponseParser::State::Done) {
    if (continueHere_) {
      // The login's next round trip, on the connection its challenge came on.
      continueHere_ = false;
      head_ = {};
      parser_ = NewParser();
      link_->Send(RequestBytes());
      return;
    }
    if (tunneling_ && head_.status / 100 == 2) {
      // The tunnel stands: TLS with the server, then the request itself.
      tunneling_ = false;
      head_ = {};
      parser_ = NewParser();
      StartTls();
      link_->Send(RequestBytes());
      return;
    }
    bodyWhole_ = parser_->whole();
    Finish();
  }
}

void THttpCli::Closed(bool orderly) {
  if (!running_) return;
  if (tunneling_) {
    return Finish(kClientError, "the proxy closed the connection before the tunnel to " +
                                    Authority(hopUrl_) + " stood");
  }
  parser_->Close(orderly);
  if (parser_->state() == ResponseParser::State::Failed) {
    return Finish(kClientError, parser_->error());
  }
  bodyWhole_ = parser_->whole();
  Finish();
}

bool THttpCli::OnHead(const ResponseHead& head) {
  head_ = head;
  const std::optional<ProxyServer>& proxy = route_[way_];
  if (head.status == 407 && SpeakingToProxy() && TakeLoginStep(head, *proxy)) {
    return continueHere_;
  }
  if (tunneling_) {
    if (head.status / 100 == 2) return true;
    // Whatever else a proxy says to CONNECT is no answer of the server's: a
    // status, a time or a page from it would stand in for what TLS vouches for.
    head_ = {};
    std::string why = "the proxy " + proxy->host + ":" + std::to_string(proxy->port) +
                      " refused the tunnel to " + Authority(hopUrl_) + ": " +
                      std::to_string(head.status) + " " + head.reason.substr(0, kLoggedReasonBytes);
    if (head.status == 407)
      why += std::string(" (it asks who the user is") + (loginWithheld_ ? kWithheld : "") + ")";
    Finish(kClientError, why);
    return false;
  }
  if (RefusesHttp10(head.status) && HopVersion() == "1.0") {
    LogLine(Authority(hopUrl_) + " refuses HTTP/1.0 (" + std::to_string(head.status) +
            "): asked again, and from now on, in HTTP/1.1");
    Http11Hosts().insert(Authority(hopUrl_));
    AfterThisConnection([this] { Connect(); });
    return false;
  }
  if (head.location && FollowRelocation && hops_ < LocationChangeMaxCount) {
    ++hops_;
    currentUrl_ = ResolveLocation(currentUrl_, *head.location);
    AfterThisConnection([this] { StartHop(); });
    return false;
  }
  if (StopAfterHead) {
    stoppedAfterHead_ = true;
    Finish();
    return false;
  }
  return true;
}

bool THttpCli::OnBody(std::string_view block) {
  if (!running_) return false;
  // A 407's page between two steps of a login is no part of the answer.
  if (continueHere_) return true;
  if (!docBegun_) {
    docBegun_ = true;
    if (OnDocBegin) OnDocBegin();
    if (!running_) return false;
  }
  if (RcvdStream && !RcvdStream->Write(block)) {
    writeFailed_ = true;
    return false;
  }
  rcvdCount_ += static_cast<int64_t>(block.size());
  if (OnDocData) OnDocData(block.data(), static_cast<int>(block.size()));
  return running_;
}

void THttpCli::Finish(int errorStatus, const std::string& error) {
  if (!running_) return;
  running_ = false;
  // A call put off for this request does not run in the next one.
  ++attempt_;
  idleTimer_.Stop();
  deadlineTimer_.Stop();
  if (link_) link_->Close();
  errorStatus_ = errorStatus;
  error_ = error;
  // Logged as it ends: requests in flight together show in the order they ended.
  LogRequest();
  if (loop_) loop_->Quit();
}

}  // namespace pimzu
