#include "web/CallAspU.h"

#include <stdexcept>

#include "web/GunzipU.h"
#include "web/HttpUrl.h"

namespace pimzu {
namespace {

constexpr int kIdleTickMs = 1000;

}  // namespace

bool CallAsp(const std::string& URL, std::string& Content, int TimeoutSecs,
             const PageLimits& Limits) {
  return TPageFetch(URL, TimeoutSecs, Limits).Finish(Content);
}

TPageFetch::TPageFetch(const std::string& URL, int TimeoutSecs, const PageLimits& Limits) {
  fetch_.Start(cli_, URL, TimeoutSecs, Limits);
}

bool TPageFetch::Finish(std::string& Content) {
  return fetch_.Finish(Content);
}

TDF::~TDF() {
  Unhook();
}

bool TDF::Fetch(THttpCli& cli, const std::string& URL, std::string& Content, int TimeoutSecs,
                const PageLimits& Limits) {
  Start(cli, URL, TimeoutSecs, Limits);
  return Finish(Content);
}

void TDF::Start(THttpCli& cli, const std::string& URL, int TimeoutSecs, const PageLimits& Limits) {
  Cli = &cli;
  MaxBytes = Limits.maxBytes;
  Received = TMemoryStream();
  IdleLimit = TimeoutSecs;
  IdleCount = 0;
  // Running from the start: the lookup, the connect and the wait for the
  // header all count as idle time.
  IdleTimer = std::make_unique<TTimer>([this] { IdleTimerTimer(); });
  IdleTimer->Start(kIdleTickMs);

  cli.Agent = kBrowserAgent;
  cli.NoCache = true;
  cli.Connection = "close";
  cli.Accept = "*/*";
  cli.OnDocData = [this](const char*, int) { CliDocData(); };
  cli.URL = URL;
  cli.DeadlineMs = Limits.deadlineMs;
  cli.RcvdStream = &Received;
  cli.StartGet();
}

bool TDF::Finish(std::string& Content) {
  Content.clear();
  if (!Cli) return false;
  bool result = false;
  try {
    Cli->Wait();
    // Over TLS, how a session ends tells the server's own close from a cut:
    // a page that did not arrive whole is no page there. (Over plain TCP a
    // broken connection ends the page with what arrived.)
    const auto url = ParseUrl(Cli->URL);
    if (url && url->scheme == "https" && !Cli->BodyWhole()) {
      throw std::runtime_error("the page was cut short");
    }
    if (Cli->ContentEncoding() == "gzip") {
      Gunzip(Received.Data(), Content, static_cast<size_t>(MaxBytes));
    } else {
      StreamToString(Received, Content);
    }
    result = true;
  } catch (const std::exception&) {
    Content.clear();
  }
  IdleTimer.reset();
  Unhook();
  return result;
}

void TDF::Unhook() {
  if (!Cli) return;
  Cli->OnDocData = nullptr;
  Cli->RcvdStream = nullptr;
  Cli = nullptr;
}

void TDF::IdleTimerTimer() {
  ++IdleCount;
  if (IdleCount >= IdleLimit) {
    IdleTimer->Stop();
    Cli->Abort();
  }
}

void TDF::CliDocData() {
  IdleTimer->Stop();
  IdleCount = 0;
  IdleTimer->Start(kIdleTickMs);
  if (Cli->RcvdCount() > MaxBytes) Cli->Abort();
}

void StreamToString(const TMemoryStream& Stream, std::string& Text) {
  Text = Stream.Data();
}

}  // namespace pimzu
