#include "web/GunzipU.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace pimzu {
namespace {

constexpr size_t kNoLimit = size_t{1} << 30;

class Deflater {
 public:
  // windowBits -15 gives raw deflate data, 31 a whole gzip member.
  explicit Deflater(int windowBits) {
    if (deflateInit2(&zs_, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Z_SYNC_FLUSH ends on a byte boundary with everything so far decodable;
  // Z_FINISH ends the stream.
  std::string Feed(std::string_view data, int flush) {
    std::string out;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    int ret;
    do {
      char buf[16384];
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      ret = deflate(&zs_, flush);
      if (ret == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      out.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    return out;
  }

 private:
  z_stream zs_{};
};

std::string Gzip(std::string_view text) {
  return Deflater(31).Feed(text, Z_FINISH);
}
std::string RawDeflate(std::string_view text) {
  return Deflater(-15).Feed(text, Z_FINISH);
}

// The fixed ten bytes: magic, deflate, flags, mtime, xfl, os (Unix).
std::string FixedHeader(unsigned char flags, unsigned char method = 8) {
  return std::string("\x1f\x8b") + static_cast<char>(method) + static_cast<char>(flags) +
         "\x12\x34\x56\x78\x02\x03";
}

// A header with every optional field. The extra field is longer than 255
// bytes and holds zeros and a gzip magic, so only its length can skip it.
std::string FullHeader() {
  std::string extra(300, 'x');
  extra.replace(10, 4, std::string("\0\x1f\x8b\x08", 4));
  return FixedHeader(0x02 | 0x04 | 0x08 | 0x10) + '\x2c' + '\x01' + extra + "index.html" + '\0' +
         "served by the test" + '\0' + "\xab\xcd";
}

std::string Decode(std::string_view in, size_t maxOut = kNoLimit) {
  std::string out;
  Gunzip(in, out, maxOut);
  return out;
}

std::string ErrorOf(std::string_view in, size_t maxOut = kNoLimit) {
  std::string out = "untouched";
  try {
    Gunzip(in, out, maxOut);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(out, "untouched");
    return e.what();
  }
  return "(no error)";
}

// Text that does not compress to almost nothing, long enough to span many
// output chunks.
std::string LongPage() {
  std::string page = "<html><body>\n";
  uint32_t x = 12345;
  while (page.size() < 300 * 1024) {
    x = x * 1103515245 + 12345;
    page += "<p>line " + std::to_string(x >> 8) + "</p>\n";
  }
  return page + "</body></html>\n";
}

TEST(Gunzip, DecodesBodies) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"page", "<html><body>Microsoft Connect Test</body></html>"},
      {"zero bytes", std::string("a\0b\0\0c\0", 7)},
      {"empty", ""},
      {"many chunks", LongPage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "stale content that must be replaced";
    Gunzip(Gzip(c.text), out, kNoLimit);
    EXPECT_EQ(out, c.text);
  }
}

TEST(Gunzip, SkipsOptionalHeaderFields) {
  const std::string text = "<html>fields</html>";
  struct Case {
    const char* name;
    std::string header;
  };
  const Case cases[] = {
      {"all fields", FullHeader()},
      {"text flag only", FixedHeader(0x01)},
      {"header crc", FixedHeader(0x02) + "\xab\xcd"},
      {"empty extra", FixedHeader(0x04) + std::string(2, '\0')},
      {"name", FixedHeader(0x08) + "page.html" + '\0'},
      {"empty comment", FixedHeader(0x10) + '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.header + RawDeflate(text) + "\x01\x02\x03\x04\x05\x06\x07\x08"), text);
  }
}

TEST(Gunzip, TrailerAndTrailingBytesAreNotChecked) {
  const std::string text = "<html>trailer</html>";
  const std::string member = Gzip(text);
  const std::string body = member.substr(0, member.size() - 8);
  struct Case {
    const char* name;
    std::string in;
  };
  const Case cases[] = {
      {"no trailer", body},
      {"half a trailer", body + member.substr(member.size() - 8, 4)},
      {"garbage trailer", body + "garbage!"},
      {"bytes after the trailer", member + "not a gzip member"},
      {"a second member", member + Gzip("second")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.in), text);
  }
}

TEST(Gunzip, DeflateDataCutShortGivesAPrefix) {
  const std::string first = LongPage();
  const std::string second = "<p>the rest of the page</p>";
  Deflater deflater(-15);
  const std::string upToFlush = deflater.Feed(first, Z_SYNC_FLUSH);
  const std::string deflated = upToFlush + deflater.Feed(second, Z_FINISH);
  const std::string header = FullHeader();
  const std::string text = first + second;

  EXPECT_EQ(Decode(header), "");
  EXPECT_EQ(Decode(header + upToFlush), first);
  for (size_t cut : {size_t{1}, deflated.size() / 3, deflated.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string out = Decode(header + deflated.substr(0, cut));
    EXPECT_LT(out.size(), text.size());
    EXPECT_EQ(out, text.substr(0, out.size()));
  }
}

TEST(Gunzip, CorruptDeflateDataFails) {
  Deflater deflater(-15);
  const std::string goodStart = deflater.Feed("<html>good so far", Z_SYNC_FLUSH);
  struct Case {
    const char* name;
    std::string deflate;
  };
  const Case cases[] = {
      // Block type 3 does not exist.
      {"invalid block type", "\x07"},
      // A stored block whose length and its complement disagree.
      {"stored block lengths", std::string("\x01\x05\x00\x00\x00hello", 10)},
      {"after good data", goodStart + "\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(FixedHeader(0) + c.deflate), "Decompression error");
  }
}

TEST(Gunzip, DataEndingInsideTheHeaderFails) {
  const std::string header = FullHeader();
  const std::string in = header + RawDeflate("<html>cut</html>");
  ASSERT_EQ(Decode(in), "<html>cut</html>");
  // Every cut point: the fixed part, the extra length and data, inside the
  // name and the comment, and between the two CRC bytes.
  for (size_t cut = 0; cut < header.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(ErrorOf(in.substr(0, cut)), "Truncated gzip header");
  }
}

TEST(Gunzip, InputThatIsNotGzipFails) {
  const std::string deflate = RawDeflate("<html>x</html>");
  struct Case {
    const char* name;
    std::string in;
  };
  const Case cases[] = {
      {"plain page", "<html><body>hello</body></html>"},
      {"one wrong byte", "<"},
      {"second magic byte wrong", "\x1f\x8c" + FixedHeader(0).substr(2) + deflate},
      {"method other than deflate", FixedHeader(0, 7) + deflate},
      {"zlib stream", Deflater(15).Feed("<html>x</html>", Z_FINISH)},
      {"raw deflate", deflate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(c.in), "Not gzip data");
  }
}

TEST(Gunzip, OutputLimit) {
  const std::string text = LongPage();
  const std::string member = Gzip(text);
  EXPECT_EQ(Decode(member, text.size()), text);
  EXPECT_EQ(ErrorOf(member, text.size() - 1), "Decoded page too large");
  EXPECT_EQ(Decode(Gzip(""), 0), "");
  EXPECT_EQ(ErrorOf(Gzip("x"), 0), "Decoded page too large");
}

TEST(Gunzip, BombStopsAtTheLimit) {
  // 64 MiB of zeros followed by corrupt data: only a decoder that decodes it
  // all reaches the corrupt part.
  Deflater deflater(-15);
  const std::string bomb =
      FixedHeader(0) + deflater.Feed(std::string(64 << 20, '\0'), Z_SYNC_FLUSH) + "\x07";
  ASSERT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(ErrorOf(bomb, 1 << 20), "Decoded page too large");
  EXPECT_EQ(ErrorOf(bomb), "Decompression error");
}

}  // namespace
}  // namespace pimzu
