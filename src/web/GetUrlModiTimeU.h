// When the server last modified a file: one HEAD request, its Last-Modified line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/FileTime.h"
#include "base/Streams.h"
#include "web/THttpCli.h"

namespace pimzu {

// No byte from the server for this long, or no answer within the deadline,
// ends the HEAD as a failure: nothing is on screen meanwhile, so a longer
// wait would look like a hung program.
inline constexpr int kHeadIdleLimitMs = 15000;
inline constexpr int kHeadDeadlineMs = 30000;

// True with the server's time in Time; false, with Time unchanged, when none
// was obtained. Never throws.
bool GetUrlModiTime(const std::string& URL, FileTime& Time, int idleLimitMs = kHeadIdleLimitMs,
                    int deadlineMs = kHeadDeadlineMs);

// The same HEAD, started at once and waited for later, so that the caller's
// other requests are in flight meanwhile. A server that refuses HEAD (403,
// 405, 501: download links signed for GET alone, servers without HEAD) is
// asked again with a GET of the file's first byte, whose header alone is
// read, within what is left of the deadline.
class TUrlTimeQuery {
 public:
  TUrlTimeQuery(const std::string& URL, int idleLimitMs = kHeadIdleLimitMs,
                int deadlineMs = kHeadDeadlineMs);
  // Waits for the end: GetUrlModiTime's result.
  bool Finish(FileTime& Time);
  // Gives the request up; Finish then fails.
  void Abort() {
    aborted_ = true;
    cli_.Abort();
  }
  // Once Finish has the time: its Last-Modified value as the server sent it.
  const std::string& LastModified() const { return lastModified_; }

 private:
  // The header lines of the answer that tells the time; none when no
  // answer does.
  std::optional<std::vector<std::string>> AnsweredHeader();

  std::string url_;
  int idleLimitMs_;
  int deadlineMs_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool aborted_ = false;
  // Before the client that writes to it, so that it outlives the client.
  TMemoryStream stream_;
  THttpCli cli_;
  std::string lastModified_;
};

// The date text of the first Last-Modified line (the name in any letter case,
// one blank after the colon or none) in a header text whose lines end in CR,
// LF or CR LF.
std::optional<std::string> FindLastModified(const std::string& headerText);

}  // namespace pimzu
