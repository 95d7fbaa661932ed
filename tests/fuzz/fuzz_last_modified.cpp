// The search for the Last-Modified line. Input: the header text.
//
// The answer is checked against a plain reading of the lines: split at CR LF,
// CR or LF, the first line that starts with "Last-Modified:" in any letter
// case and has a value after the colon and the one blank that may follow it.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "web/GetUrlModiTimeU.h"

namespace pimzu::fuzz {
namespace {

constexpr std::string_view kName = "last-modified:";

bool StartsWithName(std::string_view line) {
  return line.size() >= kName.size() &&
         std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

std::optional<std::string> FirstValue(std::string_view text) {
  while (true) {
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    if (StartsWithName(line)) {
      std::string_view value = line.substr(kName.size());
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (!value.empty()) return std::string(value);
    }
    if (end == text.size()) return std::nullopt;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
}

}  // namespace
}  // namespace pimzu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pimzu::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> found = pimzu::FindLastModified(text);
  if (found) {
    Require(!found->empty(), "a value is never empty");
    Require(found->find_first_of("\r\n") == std::string::npos, "a value holds no CR or LF");
  }
  Require(found == FirstValue(text), "the value of the first Last-Modified line");
  return 0;
}
