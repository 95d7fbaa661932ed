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
class TDF {
 public:
  bool Fetch(THttpCli& Cli, const std::string& URL, std::string& Content, int TimeoutSecs,
             const PageLimits& Limits = {});

 private:
  void IdleTimerTimer();
  void CliDocData();

  std::unique_ptr<TTimer> IdleTimer;
  int32_t IdleCount = 0;
  int32_t IdleLimit = 0;
  THttpCli* Cli = nullptr;
  int64_t MaxBytes = kMaxPageBytes;
};

// Text becomes the stream's whole content.
void StreamToString(const TMemoryStream& Stream, std::string& Text);

}  // namespace pimzu
