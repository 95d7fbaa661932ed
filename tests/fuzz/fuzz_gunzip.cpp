// Gzip decoding of a page body. Input: the body as the server sends it.
//
// Besides the bound on the output, a member zlib itself decodes with a good
// trailer must decode to the same bytes, and a limit one byte short of a
// result must be reported as too large.
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "web/GunzipU.h"

namespace pimzu::fuzz {
namespace {

constexpr size_t kMaxOut = size_t{1} << 20;
const std::string kUntouched = "untouched";

// What Gunzip gave, or nothing when it threw; a throw leaves Out as it was.
std::optional<std::string> Decode(std::string_view in, size_t maxOut, std::string* message) {
  std::string out = kUntouched;
  try {
    Gunzip(in, out, maxOut);
  } catch (const std::runtime_error& e) {
    Require(out == kUntouched, "a throw leaves Out as it was");
    if (message) *message = e.what();
    return std::nullopt;
  }
  Require(out.size() <= maxOut, "no more than MaxOut bytes out");
  return out;
}

// zlib's own gzip reading, which checks the header CRC and the trailer; nothing
// when it does not reach the member's end within kMaxOut bytes.
std::optional<std::string> ZlibDecode(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  std::array<unsigned char, 16 * 1024> chunk;
  int ret = Z_OK;
  while (ret == Z_OK && out.size() <= kMaxOut) {
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    ret = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - zs.avail_out);
  }
  inflateEnd(&zs);
  if (ret != Z_STREAM_END || out.size() > kMaxOut) return std::nullopt;
  return out;
}

}  // namespace
}  // namespace pimzu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pimzu::fuzz;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> out = Decode(in, kMaxOut, nullptr);
  const std::optional<std::string> reference = ZlibDecode(in);
  if (reference) Require(out == reference, "the bytes zlib decodes from a whole member");
  if (out && !out->empty()) {
    std::string message;
    Require(!Decode(in, out->size() - 1, &message) && message == "Decoded page too large",
            "one byte less room is too large");
    Require(Decode(in, out->size(), nullptr) == out, "exactly enough room gives the same");
  }
  return 0;
}
