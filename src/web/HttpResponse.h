// Reading one HTTP response from bytes that arrive in arbitrary pieces: the
// status line, the header lines, the framing of the body and its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimzu {

struct ResponseHead {
  std::vector<std::string> lines;  // the status line, then each header line, without line ends
  int status = 0;
  std::string reason;
  int64_t contentLength = -1;  // announced length; -1 when none is announced
  bool chunked = false;
  std::optional<std::string> location;
  std::string contentEncoding;  // exactly as sent after the colon and its blanks
  std::string contentRange;     // the first one, without the blanks around it
};

// Whether a 206's Content-Range says it is the rest of a file from offset, of
// the whole length: "bytes offset-(length-1)/length".
bool IsTheRest(std::string_view contentRange, int64_t offset, int64_t length);

class ResponseListener {
 public:
  virtual ~ResponseListener() = default;
  // The header has ended. Return false to stop reading this response.
  virtual bool OnHead(const ResponseHead& head) = 0;
  // A block of body bytes, framing removed. Return false to stop reading.
  virtual bool OnBody(std::string_view block) = 0;
};

class ResponseParser {
 public:
  enum class State { Head, Body, Done, Failed };

  // A response to HEAD never has a body.
  explicit ResponseParser(bool headRequest, size_t maxHeaderBytes = 64 * 1024);
  // For a proxy's answer to CONNECT: a 2xx ends with its head, as the tunnel
  // starts there; any other answer has its body as usual.
  static ResponseParser ForConnect();

  void Feed(std::string_view bytes, ResponseListener& listener);
  // The connection has ended; orderly is false for a reset or a read error.
  void Close(bool orderly);

  State state() const { return state_; }
  // Done with the whole body: its announced length arrived, the last chunk
  // came, it needed none, or a body that runs to the close saw an orderly one.
  bool whole() const { return whole_; }
  // Done without a single byte of response.
  bool noResponse() const { return state_ == State::Done && !seenBytes_; }
  const std::string& error() const { return error_; }

 private:
  enum class Framing { Length, Chunked, ToClose };
  enum class ChunkPart { Size, Data, DataEnd, Trailer };

  enum class LineResult { Complete, Partial, TooLong };

  void FeedHead(std::string_view& bytes, ResponseListener& listener);
  void FeedChunked(std::string_view& bytes, ResponseListener& listener);
  bool StatusLine(const std::string& line);
  void HeaderLine(const std::string& line);
  void StartBody();
  void Finish(bool whole);
  void Fail(std::string why);
  // Moves bytes up to and including the next LF into line_, within limit.
  LineResult TakeLine(std::string_view& bytes, size_t limit);
  std::string PopLine();

  bool headRequest_;
  bool connectRequest_ = false;
  size_t maxHeaderBytes_;
  State state_ = State::Head;
  bool whole_ = false;
  bool seenBytes_ = false;
  bool stopped_ = false;
  std::string error_;
  ResponseHead head_;
  size_t headerBytes_ = 0;
  std::string line_;
  Framing framing_ = Framing::ToClose;
  int64_t remaining_ = 0;
  ChunkPart chunkPart_ = ChunkPart::Size;
};

}  // namespace pimzu
