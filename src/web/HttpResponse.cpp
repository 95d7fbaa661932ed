#include "web/HttpResponse.h"

#include <algorithm>
#include <cctype>

#include "base/Text.h"

namespace pimzu {
namespace {

constexpr size_t kMaxChunkLine = 1024;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsControlOrBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F;
}

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && IsControlOrBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsControlOrBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A non-negative decimal number, or -1.
int64_t ParseLength(std::string_view text) {
  return ParseDecimal(TrimControls(text)).value_or(-1);
}

bool HasNoBodyWithoutLength(int status) {
  return status < 200 || status == 204 || status == 301 || status == 302 || status == 304 ||
         status == 401 || status == 407;
}

bool ContainsChunked(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("chunked") != std::string::npos;
}

}  // namespace

ResponseParser::ResponseParser(bool headRequest, size_t maxHeaderBytes)
    : headRequest_(headRequest), maxHeaderBytes_(maxHeaderBytes) {}

ResponseParser ResponseParser::ForConnect() {
  ResponseParser parser(false);
  parser.connectRequest_ = true;
  return parser;
}

void ResponseParser::Feed(std::string_view bytes, ResponseListener& listener) {
  if (!bytes.empty()) seenBytes_ = true;
  while (!bytes.empty() && !stopped_) {
    switch (state_) {
      case State::Head:
        FeedHead(bytes, listener);
        break;
      case State::Body:
        if (framing_ == Framing::Chunked) {
          FeedChunked(bytes, listener);
        } else if (framing_ == Framing::Length) {
          const auto n = static_cast<size_t>(std::min<int64_t>(remaining_, bytes.size()));
          remaining_ -= static_cast<int64_t>(n);
          if (!listener.OnBody(bytes.substr(0, n))) stopped_ = true;
          bytes = {};
          if (remaining_ == 0) Finish(true);
        } else {
          if (!listener.OnBody(bytes)) stopped_ = true;
          bytes = {};
        }
        break;
      case State::Done:
      case State::Failed:
        return;
    }
  }
}

void ResponseParser::Close(bool orderly) {
  if (state_ == State::Head) {
    if (seenBytes_) {
      Fail("Connection closed before the end of the response header");
    } else {
      Finish(false);
    }
  } else if (state_ == State::Body) {
    Finish(orderly && framing_ == Framing::ToClose);
  }
}

ResponseParser::LineResult ResponseParser::TakeLine(std::string_view& bytes, size_t limit) {
  const size_t lf = bytes.find('\n');
  const size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
  if (line_.size() + take > limit) return LineResult::TooLong;
  line_.append(bytes.substr(0, take));
  bytes.remove_prefix(take);
  return lf == std::string_view::npos ? LineResult::Partial : LineResult::Complete;
}

// The line taken, without its LF or a CR before it.
std::string ResponseParser::PopLine() {
  std::string line = std::move(line_);
  line_.clear();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void ResponseParser::FeedHead(std::string_view& bytes, ResponseListener& listener) {
  while (!bytes.empty() && state_ == State::Head) {
    const LineResult taken = TakeLine(bytes, maxHeaderBytes_ - headerBytes_);
    if (taken == LineResult::TooLong) return Fail("Response header too large");
    if (taken == LineResult::Partial) return;
    headerBytes_ += line_.size();
    std::string line = PopLine();
    if (line.empty()) {
      if (head_.lines.empty()) continue;  // stray blank lines before the status line
      StartBody();
      if (!listener.OnHead(head_)) stopped_ = true;
      return;
    }
    if (head_.lines.empty()) {
      if (!StatusLine(line)) return Fail("Malformed response status line");
    } else {
      HeaderLine(line);
    }
    head_.lines.push_back(std::move(line));
  }
}

bool ResponseParser::StatusLine(const std::string& line) {
  // HTTP/x.y SSS reason
  if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return false;
  const size_t blank = line.find(' ');
  if (blank == std::string::npos || blank + 4 > line.size()) return false;
  int status = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    status = status * 10 + (line[i] - '0');
  }
  if (blank + 4 < line.size() && line[blank + 4] != ' ') return false;
  head_.status = status;
  head_.reason = blank + 5 < line.size() ? line.substr(blank + 5) : "";
  return true;
}

void ResponseParser::HeaderLine(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || IsBlank(line[0])) return;
  const std::string name = line.substr(0, colon);
  size_t start = colon + 1;
  while (start < line.size() && IsBlank(line[start])) ++start;
  std::string_view value(line);
  value.remove_prefix(start);
  auto is = [&name](const char* known) { return SameIgnoringCase(name, known); };
  if (is("Content-Length")) {
    head_.contentLength = ParseLength(value);
  } else if (is("Transfer-Encoding")) {
    head_.chunked = head_.chunked || ContainsChunked(value);
  } else if (is("Location")) {
    if (!head_.location) head_.location = std::string(TrimControls(value));
  } else if (is("Content-Encoding")) {
    head_.contentEncoding = std::string(value);
  } else if (is("Content-Range")) {
    if (head_.contentRange.empty()) head_.contentRange = std::string(TrimControls(value));
  }
}

void ResponseParser::StartBody() {
  state_ = State::Body;
  if (headRequest_ || (connectRequest_ && head_.status / 100 == 2)) return Finish(true);
  if (head_.chunked) {
    framing_ = Framing::Chunked;
  } else if (head_.contentLength >= 0) {
    framing_ = Framing::Length;
    remaining_ = head_.contentLength;
    if (remaining_ == 0) Finish(true);
  } else if (HasNoBodyWithoutLength(head_.status)) {
    Finish(true);
  } else {
    framing_ = Framing::ToClose;
  }
}

void ResponseParser::FeedChunked(std::string_view& bytes, ResponseListener& listener) {
  while (!bytes.empty() && state_ == State::Body && !stopped_) {
    if (chunkPart_ == ChunkPart::Data) {
      const auto n = static_cast<size_t>(std::min<int64_t>(remaining_, bytes.size()));
      remaining_ -= static_cast<int64_t>(n);
      if (!listener.OnBody(bytes.substr(0, n))) stopped_ = true;
      bytes.remove_prefix(n);
      if (remaining_ == 0) chunkPart_ = ChunkPart::DataEnd;
      continue;
    }
    const LineResult taken = TakeLine(bytes, kMaxChunkLine);
    if (taken == LineResult::TooLong) return Fail("Malformed chunked body");
    if (taken == LineResult::Partial) return;
    const std::string line = PopLine();
    if (chunkPart_ == ChunkPart::DataEnd) {
      if (!line.empty()) return Fail("Malformed chunked body");
      chunkPart_ = ChunkPart::Size;
    } else if (chunkPart_ == ChunkPart::Trailer) {
      if (line.empty()) Finish(true);
    } else {
      const std::string_view size = TrimControls(std::string_view(line).substr(0, line.find(';')));
      if (size.empty() || size.size() > 15) return Fail("Malformed chunked body");
      int64_t value = 0;
      for (char c : size) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return Fail("Malformed chunked body");
        value =
            value * 16 +
            (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
      }
      remaining_ = value;
      chunkPart_ = value == 0 ? ChunkPart::Trailer : ChunkPart::Data;
    }
  }
}

void ResponseParser::Finish(bool whole) {
  state_ = State::Done;
  whole_ = whole;
}

void ResponseParser::Fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
}

bool IsTheRest(std::string_view contentRange, int64_t offset, int64_t length) {
  return contentRange == "bytes " + std::to_string(offset) + "-" + std::to_string(length - 1) +
                             "/" + std::to_string(length);
}

}  // namespace pimzu
