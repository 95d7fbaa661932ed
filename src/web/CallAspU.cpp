#include "web/CallAspU.h"

#include <stdexcept>

#include "web/GunzipU.h"
#include "web/HttpUrl.h"

namespace pimzu {
namespace {

constexpr int kIdleTickMs = 1000;

// Unhooks the caller's client from this fetch's handler and stream, on every
// path, so it never calls into a TDF or a stream that has gone.
struct ClientHooks {
  THttpCli& cli;
  ~ClientHooks() {
    cli.OnDocData = nullptr;
    cli.RcvdStream = nullptr;
  }
};

}  // namespace

bool CallAsp(const std::string& URL, std::string& Content, int TimeoutSecs,
             const PageLimits& Limits) {
  THttpCli cli;
  TDF fetcher;
  return fetcher.Fetch(cli, URL, Content, TimeoutSecs, Limits);
}

bool TDF::Fetch(THttpCli& cli, const std::string& URL, std::string& Content, int TimeoutSecs,
                const PageLimits& Limits) {
  Cli = &cli;
  MaxBytes = Limits.maxBytes;
  Content.clear();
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
  TMemoryStream received;
  cli.URL = URL;
  cli.DeadlineMs = Limits.deadlineMs;
  cli.RcvdStream = &received;
  const ClientHooks hooks{cli};

  bool result = false;
  try {
    cli.Get();
    // Over TLS, how a session ends tells the server's own close from a cut:
    // a page that did not arrive whole is no page there. (Over plain TCP a
    // broken connection ends the page with what arrived.)
    const auto url = ParseUrl(URL);
    if (url && url->scheme == "https" && !cli.BodyWhole()) {
      throw std::runtime_error("the page was cut short");
    }
    if (cli.ContentEncoding() == "gzip") {
      Gunzip(received.Data(), Content, static_cast<size_t>(MaxBytes));
    } else {
      StreamToString(received, Content);
    }
    result = true;
  } catch (const std::exception&) {
    Content.clear();
  }
  IdleTimer.reset();
  return result;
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
