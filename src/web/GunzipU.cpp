#include "web/GunzipU.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

namespace pimzu {
namespace {

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

// Magic number and the deflate method, the only one defined.
constexpr std::string_view kLead = "\x1f\x8b\x08";
constexpr size_t kFixedHeaderSize = 10;

// Output is produced in pieces of this size, so a small page never costs more
// and a gzip bomb is stopped one piece past the limit.
constexpr size_t kChunkSize = 64 * 1024;

[[noreturn]] void ThrowTruncated() {
  throw std::runtime_error("Truncated gzip header");
}

// Offset of the deflate data: the member header is walked field by field.
size_t DeflateStart(std::string_view In) {
  const std::string_view lead = In.substr(0, kLead.size());
  if (lead != kLead.substr(0, lead.size())) throw std::runtime_error("Not gzip data");
  if (In.size() < kFixedHeaderSize) ThrowTruncated();

  const auto byte = [&](size_t i) { return static_cast<unsigned char>(In[i]); };
  const unsigned char flags = byte(3);
  size_t pos = kFixedHeaderSize;
  const auto skip = [&](size_t n) {
    if (In.size() - pos < n) ThrowTruncated();
    pos += n;
  };
  const auto skipZeroTerminated = [&] {
    const size_t end = In.find('\0', pos);
    if (end == std::string_view::npos) ThrowTruncated();
    pos = end + 1;
  };

  if (flags & kFlagExtra) {
    skip(2);
    skip(size_t{byte(pos - 2)} | size_t{byte(pos - 1)} << 8);
  }
  if (flags & kFlagName) skipZeroTerminated();
  if (flags & kFlagComment) skipZeroTerminated();
  if (flags & kFlagHeaderCrc) skip(2);
  return pos;
}

class InflateStream {
 public:
  InflateStream() {
    // Negative window bits: raw deflate, as the gzip framing is handled here.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      throw std::runtime_error("Decompression error");
    }
  }
  ~InflateStream() { inflateEnd(&stream_); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

void Gunzip(std::string_view In, std::string& Out, size_t MaxOut) {
  std::string_view rest = In.substr(DeflateStart(In));
  InflateStream inflater;
  z_stream* zs = inflater.get();
  std::array<unsigned char, kChunkSize> chunk;
  std::string decoded;

  for (;;) {
    // avail_in is narrower than size_t, so a huge body is fed in parts.
    if (zs->avail_in == 0 && !rest.empty()) {
      const size_t part = std::min<size_t>(rest.size(), std::numeric_limits<uInt>::max());
      zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      zs->avail_in = static_cast<uInt>(part);
      rest.remove_prefix(part);
    }
    zs->next_out = chunk.data();
    zs->avail_out = static_cast<uInt>(chunk.size());
    const int ret = inflate(zs, Z_NO_FLUSH);

    const size_t produced = chunk.size() - zs->avail_out;
    if (produced > MaxOut - decoded.size()) throw std::runtime_error("Decoded page too large");
    decoded.append(reinterpret_cast<const char*>(chunk.data()), produced);

    if (ret == Z_STREAM_END) break;
    // With room in the output, no progress means the input ran out before
    // the final block ended: the page was cut short, keep what came.
    if (ret == Z_BUF_ERROR && zs->avail_in == 0 && rest.empty()) break;
    if (ret != Z_OK) throw std::runtime_error("Decompression error");
  }
  Out = std::move(decoded);
}

}  // namespace pimzu
