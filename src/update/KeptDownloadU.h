// What a download cut short leaves for the next run: its bytes, and a record
// of what they are (the update URL, the server's Last-Modified as it was
// sent, the announced length, and the release's signature). The next run
// asks for the rest only when all of it still holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pimzu {

struct KeptRecord {
  std::string url;
  std::string lastModified;
  int64_t length = 0;
  int64_t keptAt = 0;  // seconds since 1970
  std::string signature;
};

// A record older than this is not resumed: the release may have been
// replaced under the same time, and kept bytes should not linger.
inline constexpr int64_t kKeptForSeconds = 3 * 24 * 3600;

std::string RecordText(const KeptRecord& record);
// Nothing unless the text is a whole record.
std::optional<KeptRecord> ParseRecord(const std::string& text);

// Why kept bytes of size `kept` are no start for this run's download of url,
// whose server now says lastModified, at `now`; empty when they are.
std::string WhyNotResumed(const KeptRecord& record, int64_t kept, const std::string& url,
                          const std::string& lastModified, int64_t now, int64_t maxBytes);

}  // namespace pimzu
