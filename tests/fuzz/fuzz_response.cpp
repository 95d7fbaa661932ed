// The response parser fed a server's bytes in pieces, then the connection's end.
//
// Input: a flag byte, a piece-size byte, then the bytes the server sends.
// Flag bits: 0 the request was HEAD; 1 the close is orderly; 2 a small header
// limit, 16 << bits 5..7; 3 the listener stops at the head; 4 it stops at the
// first body block. Pieces are (piece-size byte + 1) bytes long.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "web/HttpResponse.h"

namespace pimzu::fuzz {
namespace {

using State = ResponseParser::State;

struct Options {
  bool headRequest;
  bool orderly;
  size_t maxHeaderBytes;
  bool stopAtHead;
  bool stopAtBody;
};

class Recorder : public ResponseListener {
 public:
  explicit Recorder(const Options& options) : options_(options) {}

  bool OnHead(const ResponseHead& received) override {
    Require(!stopped, "no call after the listener said stop");
    Require(heads == 0, "one head per response");
    ++heads;
    head = received;
    stopped = options_.stopAtHead;
    return !stopped;
  }
  bool OnBody(std::string_view block) override {
    Require(!stopped, "no call after the listener said stop");
    Require(heads == 1, "body only after the head");
    body.append(block);
    stopped = options_.stopAtBody;
    return !stopped;
  }

  int heads = 0;
  bool stopped = false;
  ResponseHead head;
  std::string body;

 private:
  const Options& options_;
};

struct Outcome {
  State state;
  bool whole;
  bool noResponse;
  std::string error;
  int heads;
  std::vector<std::string> lines;
  std::string body;

  bool operator==(const Outcome&) const = default;
};

bool HasNoBodyWithoutLength(int status) {
  return status < 200 || status == 204 || status == 301 || status == 302 || status == 304 ||
         status == 401 || status == 407;
}

Outcome Run(std::string_view bytes, size_t pieceSize, const Options& options) {
  ResponseParser parser(options.headRequest, options.maxHeaderBytes);
  Recorder recorder(options);
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    parser.Feed(bytes.substr(at, pieceSize), recorder);
  }
  const State beforeClose = parser.state();
  const bool wholeBeforeClose = parser.whole();
  parser.Close(options.orderly);

  const State state = parser.state();
  Require(state == State::Done || state == State::Failed, "Close ends in Done or Failed");
  if (beforeClose == State::Done || beforeClose == State::Failed) {
    Require(state == beforeClose && parser.whole() == wholeBeforeClose,
            "Close does not change an ended response");
  }
  Require((state == State::Failed) == !parser.error().empty(), "an error exactly when Failed");
  Require(parser.noResponse() == bytes.empty(), "no response exactly when no byte came");
  Require(!parser.whole() || state == State::Done, "whole only when Done");
  if (state == State::Done && !bytes.empty())
    Require(recorder.heads == 1, "Done means a head came");

  const ResponseHead& head = recorder.head;
  if (recorder.heads == 1) {
    Require(!head.lines.empty() && head.lines[0].starts_with("HTTP/"), "a status line first");
    Require(head.status >= 0 && head.status <= 999, "a three-digit status");
    for (const std::string& line : head.lines) {
      Require(line.find('\n') == std::string::npos, "header lines hold no LF");
    }
  }
  if (options.headRequest) Require(recorder.body.empty(), "no body for HEAD");
  if (!options.headRequest && !head.chunked && head.contentLength >= 0) {
    const auto delivered = static_cast<int64_t>(recorder.body.size());
    Require(delivered <= head.contentLength, "body within the announced length");
    if (parser.whole())
      Require(delivered == head.contentLength, "whole means the announced length");
  }
  if (!head.chunked && head.contentLength < 0 && HasNoBodyWithoutLength(head.status)) {
    Require(recorder.body.empty(), "no body for this status without a length");
  }
  return {state,          parser.whole(),      parser.noResponse(),     parser.error(),
          recorder.heads, recorder.head.lines, std::move(recorder.body)};
}

}  // namespace
}  // namespace pimzu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pimzu::fuzz;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t pieceSize = size_t{data[1]} + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Options options{
      .headRequest = (flags & 0x01) != 0,
      .orderly = (flags & 0x02) != 0,
      .maxHeaderBytes = (flags & 0x04) != 0 ? size_t{16} << (flags >> 5) : 64 * 1024,
      .stopAtHead = (flags & 0x08) != 0,
      .stopAtBody = (flags & 0x10) != 0,
  };
  const Outcome pieces = Run(bytes, pieceSize, options);
  // Where the pieces split the bytes must not matter, unless the listener
  // stops, which leaves the rest of its piece unread.
  if (!options.stopAtHead && !options.stopAtBody) {
    Require(Run(bytes, bytes.size() + 1, options) == pieces, "the same outcome in one piece");
  }
  return 0;
}
