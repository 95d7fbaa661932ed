#include "update/TrustedCommentU.h"

#include "base/Text.h"

namespace pimzu {
namespace {

constexpr std::string_view kTimestamp = "timestamp:";
constexpr std::string_view kFile = "file:";
constexpr std::string_view kHashed = "hashed";

}  // namespace

TrustedFields ReadTrustedComment(std::string_view comment) {
  TrustedFields fields;
  while (!comment.empty()) {
    const size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kTimestamp) && !fields.timestamp) {
      fields.timestamp = ParseDecimal(field.substr(kTimestamp.size()));
    } else if (field.starts_with(kFile) && !fields.file) {
      fields.file = std::string(field.substr(kFile.size()));
    } else if (field == kHashed) {
      fields.hashed = true;
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return fields;
}

bool MayReplace(const TrustedFields& offered, const std::optional<TrustedFields>& installed,
                std::string_view targetName, int64_t oldest) {
  if (!offered.file || !SameIgnoringCase(*offered.file, targetName)) return false;
  if (!offered.timestamp || *offered.timestamp < oldest) return false;
  return !installed || !installed->timestamp || *offered.timestamp >= *installed->timestamp;
}

}  // namespace pimzu
