// Fetching a page as text, abandoned after a number of seconds without body
// data, and decoded when the server sent it gzip-coded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Events.h"
#include "base/Streams.h"
#include "web/THttpCli.h"

namespace pimzu {

// A page is held in memory, so a larger one (as received, or once decoded)
// fails the fetch rather than exhaust it.
inline constexpr int64_t kMaxPageBytes = 16 * 1024 * 1024;

struct PageLimits {
  int64_t maxBytes = kMaxPageBytes;
  // The whole fetch, however the server trickles; 0 sets no such limit.
  int deadlineMs = 0;
};

// True with the body in Content; false with Content empty when the fetch
// failed, was abandoned after TimeoutSecs seconds without body data (0 or
// less acts as 1) or at the deadline, or the page was too large.
bool CallAsp(const std::string& URL, std::string& Content, int TimeoutSecs,
             const PageLimits& Limits = {});

// The idle timer and its count for one fetch with a client the caller keeps.
// Fetch runs the whole fetch; Start sends it on its way and Finish waits for
// its end, so that the caller's other requests are in flight meanwhile.
class TDF {
 public:
  ~TDF();
  bool Fetch(THttpCli& Cli, const std::string& URL, std::string& Content, int TimeoutSecs,
             const PageLimits& Limits = {});
  void Start(THttpCli& Cli, const std::string& URL, int TimeoutSecs, const PageLimits& Limits = {});
  // CallAsp's result, once the fetch has ended.
  bool Finish(std::string& Content);

 private:
  void IdleTimerTimer();
  void CliDocData();
  // The client goes back to the caller with no handler or stream of this fetch's.
  void Unhook();

  std::unique_ptr<TTimer> IdleTimer;
  int32_t IdleCount = 0;
  int32_t IdleLimit = 0;
  THttpCli* Cli = nullptr;
  int64_t MaxBytes = kMaxPageBytes;
  TMemoryStream Received;
};

// A fetch of CallAsp's, started at once and waited for later.
class TPageFetch {
 public:
  TPageFetch(const std::string& URL, int TimeoutSecs, const PageLimits& Limits = {});
  // Waits for the end: CallAsp's result.
  bool Finish(std::string& Content);
  // Gives the fetch up; Finish then fails.
  void Abort() { cli_.Abort(); }

 private:
  THttpCli cli_;
  TDF fetch_;
};

// Text becomes the stream's whole content.
void StreamToString(const TMemoryStream& Stream, std::string& Text);

}  // namespace pimzu
