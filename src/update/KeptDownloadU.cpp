#include "update/KeptDownloadU.h"

#include <charconv>
#include <string_view>

namespace pimzu {
namespace {

constexpr std::string_view kFirstLine = "pimzu_l kept download 1";

// A whole decimal number, nothing else.
std::optional<int64_t> Number(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The next line's value after "name ", moving past it.
std::optional<std::string> Field(std::string_view& rest, std::string_view name) {
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ') {
    return std::nullopt;
  }
  return std::string(line.substr(name.size() + 1));
}

}  // namespace

std::string RecordText(const KeptRecord& record) {
  return std::string(kFirstLine) + "\nurl " + record.url + "\nlast-modified " +
         record.lastModified + "\nlength " + std::to_string(record.length) + "\nkept " +
         std::to_string(record.keptAt) + "\n" + record.signature;
}

std::optional<KeptRecord> ParseRecord(const std::string& text) {
  std::string_view rest(text);
  if (!rest.starts_with(std::string(kFirstLine) + "\n")) return std::nullopt;
  rest.remove_prefix(kFirstLine.size() + 1);
  KeptRecord record;
  const auto url = Field(rest, "url");
  const auto lastModified = Field(rest, "last-modified");
  const auto length = Field(rest, "length");
  const auto keptAt = Field(rest, "kept");
  if (!url || !lastModified || !length || !keptAt) return std::nullopt;
  const auto lengthValue = Number(*length);
  const auto keptValue = Number(*keptAt);
  if (!lengthValue || !keptValue || *lengthValue <= 0 || rest.empty()) return std::nullopt;
  return KeptRecord{*url, *lastModified, *lengthValue, *keptValue, std::string(rest)};
}

std::string WhyNotResumed(const KeptRecord& record, int64_t kept, const std::string& url,
                          const std::string& lastModified, int64_t now, int64_t maxBytes) {
  if (record.url != url) return "they are of another URL";
  if (record.lastModified != lastModified) return "the release has changed since";
  if (now - record.keptAt > kKeptForSeconds || record.keptAt > now + 24 * 3600) {
    return "they were kept too long ago";
  }
  if (record.length > maxBytes) return "the release is larger than the largest download";
  if (kept <= 0 || kept >= record.length) return "they are no part of the release's length";
  return "";
}

}  // namespace pimzu
