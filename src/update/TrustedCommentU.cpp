#include "update/TrustedCommentU.h"

#include <algorithm>
#include <cctype>

namespace pimzu {
namespace {

constexpr std::string_view kTimestamp = "timestamp:";
constexpr std::string_view kFile = "file:";

std::optional<int64_t> ReadSeconds(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

TrustedFields ReadTrustedComment(std::string_view comment) {
  TrustedFields fields;
  while (!comment.empty()) {
    const size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kTimestamp) && !fields.timestamp) {
      fields.timestamp = ReadSeconds(field.substr(kTimestamp.size()));
    } else if (field.starts_with(kFile) && !fields.file) {
      fields.file = std::string(field.substr(kFile.size()));
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return fields;
}

bool MayReplace(const TrustedFields& offered, const std::optional<TrustedFields>& installed,
                std::string_view targetName) {
  if (offered.file && !SameName(*offered.file, targetName)) return false;
  if (!installed || !installed->timestamp) return true;
  return offered.timestamp && *offered.timestamp >= *installed->timestamp;
}

}  // namespace pimzu
