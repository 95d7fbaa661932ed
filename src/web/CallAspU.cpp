#include "web/CallAspU.h"

#include "web/GunzipU.h"

namespace pimzu {
namespace {

// Unhooks the client from a TDF that is about to go, on every path.
struct DocDataHook {
  THttpCli& cli;
  ~DocDataHook() { cli.OnDocData = nullptr; }
};

}  // namespace

bool CallAsp(const std::string& URL, std::string& Content, int TimeoutSecs) {
  THttpCli cli;
  TDF fetcher;
  return fetcher.Fetch(cli, URL, Content, TimeoutSecs);
}

bool TDF::Fetch(THttpCli& cli, const std::string& URL, std::string& Content, int TimeoutSecs) {
  Cli = &cli;
  Content.clear();
  IdleLimit = TimeoutSecs;
  IdleCount = 0;
  // Running from the start: the lookup, the connect and the wait for the
  // header all count as idle time.
  IdleTimer = std::make_unique<QTimer>();
  IdleTimer->setInterval(1000);
  QObject::connect(IdleTimer.get(), &QTimer::timeout, [this] { IdleTimerTimer(); });
  IdleTimer->start();

  cli.Agent = kBrowserAgent;
  cli.NoCache = true;
  cli.Connection = "close";
  cli.Accept = "*/*";
  cli.OnDocData = [this](const char*, int) { CliDocData(); };
  const DocDataHook hook{cli};

  bool result = false;
  try {
    TMemoryStream received;
    cli.URL = URL;
    cli.RcvdStream = &received;
    cli.Get();
    cli.RcvdStream = nullptr;
    if (cli.ContentEncoding() == "gzip") {
      Gunzip(received.Data(), Content, kMaxPageBytes);
    } else {
      StreamToString(received, Content);
    }
    result = true;
  } catch (const std::exception&) {
    cli.RcvdStream = nullptr;
    Content.clear();
  }
  IdleTimer.reset();
  return result;
}

void TDF::IdleTimerTimer() {
  ++IdleCount;
  if (IdleCount >= IdleLimit) {
    IdleTimer->stop();
    Cli->Abort();
  }
}

void TDF::CliDocData() {
  IdleTimer->stop();
  IdleCount = 0;
  IdleTimer->start();
  if (Cli->RcvdCount() > kMaxPageBytes) Cli->Abort();
}

void StreamToString(const TMemoryStream& Stream, std::string& Text) {
  Text = Stream.Data();
}

}  // namespace pimzu
