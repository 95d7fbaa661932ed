#include "web/HttpResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimzu {
namespace {

using State = ResponseParser::State;

class Recorder : public ResponseListener {
 public:
  bool stopAtHead = false;
  bool stopAtBody = false;
  int heads = 0;
  int bodyBlocks = 0;
  ResponseHead head;
  std::string body;

  bool OnHead(const ResponseHead& h) override {
    ++heads;
    head = h;
    return !stopAtHead;
  }
  bool OnBody(std::string_view block) override {
    ++bodyBlocks;
    body.append(block);
    return !stopAtBody;
  }
};

enum class End { Open, Orderly, Reset };

struct Input {
  Input(std::string bytes, bool headRequest = false, End end = End::Open,
        std::optional<size_t> maxHeaderBytes = std::nullopt)
      : bytes(std::move(bytes)),
        headRequest(headRequest),
        end(end),
        maxHeaderBytes(maxHeaderBytes) {}

  std::string bytes;
  bool headRequest;
  End end;
  std::optional<size_t> maxHeaderBytes;  // none for the parser's default
};

struct Outcome {
  State state;
  bool whole;
  bool noResponse;
  Recorder recorded;
};

Outcome Run(const Input& in, bool byteByByte) {
  ResponseParser parser = in.maxHeaderBytes ? ResponseParser(in.headRequest, *in.maxHeaderBytes)
                                            : ResponseParser(in.headRequest);
  Outcome out{};
  if (byteByByte) {
    for (const char& c : in.bytes) parser.Feed(std::string_view(&c, 1), out.recorded);
  } else {
    parser.Feed(in.bytes, out.recorded);
  }
  if (in.end != End::Open) parser.Close(in.end == End::Orderly);
  out.state = parser.state();
  out.whole = parser.whole();
  out.noResponse = parser.noResponse();
  return out;
}

void ExpectSameHead(const ResponseHead& a, const ResponseHead& b) {
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.reason, b.reason);
  EXPECT_EQ(a.contentLength, b.contentLength);
  EXPECT_EQ(a.chunked, b.chunked);
  EXPECT_EQ(a.location, b.location);
  EXPECT_EQ(a.contentEncoding, b.contentEncoding);
  EXPECT_EQ(a.contentRange, b.contentRange);
}

// Fed in one piece and byte by byte, which must come out the same; the first.
Outcome RunBothWays(const Input& in) {
  const Outcome whole = Run(in, false);
  const Outcome bytes = Run(in, true);
  SCOPED_TRACE("one piece vs byte by byte");
  EXPECT_EQ(whole.state, bytes.state);
  EXPECT_EQ(whole.whole, bytes.whole);
  EXPECT_EQ(whole.noResponse, bytes.noResponse);
  EXPECT_EQ(whole.recorded.heads, bytes.recorded.heads);
  EXPECT_EQ(whole.recorded.body, bytes.recorded.body);
  ExpectSameHead(whole.recorded.head, bytes.recorded.head);
  return whole;
}

const std::string kOk = "HTTP/1.0 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

struct FramingCase {
  const char* name;
  Input in;
  State state;
  bool whole;
  std::string body;
  int heads;
};

TEST(HttpResponse, DeliversTheBodyAsFramed) {
  const FramingCase cases[] = {
      // An announced length.
      {"length", {kOk + "Content-Length: 5\r\n\r\nhello"}, State::Done, true, "hello", 1},
      {"length, bytes beyond it",
       {kOk + "Content-Length: 5\r\n\r\nhelloHTTP/1.0 200 OK\r\n\r\n"},
       State::Done,
       true,
       "hello",
       1},
      {"length, then closed",
       {kOk + "Content-Length: 5\r\n\r\nhello", false, End::Orderly},
       State::Done,
       true,
       "hello",
       1},
      {"length, still arriving",
       {kOk + "Content-Length: 10\r\n\r\nhello"},
       State::Body,
       false,
       "hello",
       1},
      {"length, closed early",
       {kOk + "Content-Length: 10\r\n\r\nhello", false, End::Orderly},
       State::Done,
       false,
       "hello",
       1},
      {"length, reset early",
       {kOk + "Content-Length: 10\r\n\r\nhello", false, End::Reset},
       State::Done,
       false,
       "hello",
       1},
      {"length, closed right after the header",
       {kOk + "Content-Length: 10\r\n\r\n", false, End::Orderly},
       State::Done,
       false,
       "",
       1},
      {"length 0", {kOk + "Content-Length: 0\r\n\r\nhello"}, State::Done, true, "", 1},
      {"length on a status that has none without it",
       {"HTTP/1.0 204 No Content\r\nContent-Length: 3\r\n\r\nabcdef"},
       State::Done,
       true,
       "abc",
       1},
      // No length: the body runs to the close.
      {"to close, open", {kOk + "\r\nhello"}, State::Body, false, "hello", 1},
      {"to close, orderly",
       {kOk + "\r\nhello", false, End::Orderly},
       State::Done,
       true,
       "hello",
       1},
      {"to close, reset", {kOk + "\r\nhello", false, End::Reset}, State::Done, false, "hello", 1},
      {"to close, empty", {kOk + "\r\n", false, End::Orderly}, State::Done, true, "", 1},
      // A response to HEAD never has a body.
      {"HEAD, length", {kOk + "Content-Length: 100\r\n\r\n", true}, State::Done, true, "", 1},
      {"HEAD, bytes after the header",
       {kOk + "Content-Length: 5\r\n\r\nhello", true},
       State::Done,
       true,
       "",
       1},
      {"HEAD, no length", {kOk + "\r\nhello", true}, State::Done, true, "", 1},
      {"HEAD, then closed",
       {kOk + "Content-Length: 5\r\n\r\n", true, End::Orderly},
       State::Done,
       true,
       "",
       1},
      {"HEAD, chunked", {kChunked + "5\r\nhello\r\n0\r\n\r\n", true}, State::Done, true, "", 1},
      // Chunked.
      {"chunked",
       {kChunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
       State::Done,
       true,
       "hello world",
       1},
      {"chunked, any case",
       {kOk + "transfer-encoding: CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
       State::Done,
       true,
       "hello",
       1},
      {"chunked, hex sizes and extensions",
       {kChunked + "A;name=value\r\n0123456789\r\nf ; a=b;c=\"d\"\r\nabcdefghijklmno\r\n"
                   "1b\r\n0123456789ABCDEFGHIJKLMNOPQ\r\n0;last\r\n\r\n"},
       State::Done,
       true,
       "0123456789abcdefghijklmno0123456789ABCDEFGHIJKLMNOPQ",
       1},
      {"chunked, with length",
       {kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
              "5\r\nhello\r\n0\r\n\r\n"},
       State::Done,
       true,
       "hello",
       1},
      {"chunked, trailers",
       {kChunked + "5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n"},
       State::Done,
       true,
       "hello",
       1},
      {"chunked, bare LF",
       {"HTTP/1.0 200 OK\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n"},
       State::Done,
       true,
       "hello",
       1},
      {"chunked, CR LF in the data",
       {kChunked + "4\r\n\r\n\r\n\r\n0\r\n\r\n"},
       State::Done,
       true,
       "\r\n\r\n",
       1},
      {"chunked, bytes beyond the end",
       {kChunked + "5\r\nhello\r\n0\r\n\r\n3\r\nabc\r\n"},
       State::Done,
       true,
       "hello",
       1},
      {"chunked, then closed",
       {kChunked + "5\r\nhello\r\n0\r\n\r\n", false, End::Orderly},
       State::Done,
       true,
       "hello",
       1},
      {"chunked, still arriving", {kChunked + "5\r\nhello\r\n"}, State::Body, false, "hello", 1},
      {"chunked, closed in the data",
       {kChunked + "5\r\nhel", false, End::Orderly},
       State::Done,
       false,
       "hel",
       1},
      {"chunked, closed between chunks",
       {kChunked + "5\r\nhello\r\n", false, End::Orderly},
       State::Done,
       false,
       "hello",
       1},
      {"chunked, closed in a size",
       {kChunked + "5\r\nhello\r\n1", false, End::Orderly},
       State::Done,
       false,
       "hello",
       1},
      {"chunked, closed before the end of the trailers",
       {kChunked + "5\r\nhello\r\n0\r\nX-Sum: 1\r\n", false, End::Orderly},
       State::Done,
       false,
       "hello",
       1},
      {"chunked, reset in the data",
       {kChunked + "5\r\nhel", false, End::Reset},
       State::Done,
       false,
       "hel",
       1},
      {"chunked, empty body closed", {kChunked, false, End::Orderly}, State::Done, false, "", 1},
      // Malformed chunks.
      {"chunk size not hex", {kChunked + "zz\r\nhello\r\n0\r\n\r\n"}, State::Failed, false, "", 1},
      {"chunk size negative", {kChunked + "-5\r\nhello\r\n0\r\n\r\n"}, State::Failed, false, "", 1},
      {"chunk size with 0x", {kChunked + "0x5\r\nhello\r\n0\r\n\r\n"}, State::Failed, false, "", 1},
      {"chunk size missing", {kChunked + "\r\nhello\r\n0\r\n\r\n"}, State::Failed, false, "", 1},
      {"chunk size only an extension",
       {kChunked + ";a=b\r\nhello\r\n0\r\n\r\n"},
       State::Failed,
       false,
       "",
       1},
      {"chunk size beyond 64 bits",
       {kChunked + "1000000000000000000\r\nhello\r\n0\r\n\r\n"},
       State::Failed,
       false,
       "",
       1},
      {"chunk longer than its size",
       {kChunked + "3\r\nhello\r\n0\r\n\r\n"},
       State::Failed,
       false,
       "hel",
       1},
      {"chunk failure after good chunks",
       {kChunked + "2\r\nhe\r\n3\r\nllo\r\nq\r\n"},
       State::Failed,
       false,
       "hello",
       1},
      // The connection ends before or in the header.
      {"closed before any byte", {"", false, End::Orderly}, State::Done, false, "", 0},
      {"reset before any byte", {"", false, End::Reset}, State::Done, false, "", 0},
      {"closed in the status line",
       {"HTTP/1.0 2", false, End::Orderly},
       State::Failed,
       false,
       "",
       0},
      {"closed in a header line",
       {kOk + "Content-Len", false, End::Orderly},
       State::Failed,
       false,
       "",
       0},
      {"closed before the empty line",
       {kOk + "Content-Length: 5\r\n", false, End::Orderly},
       State::Failed,
       false,
       "",
       0},
      {"reset in the header", {kOk, false, End::Reset}, State::Failed, false, "", 0},
      {"header still arriving", {kOk + "Content-Length: 5\r\n"}, State::Head, false, "", 0},
      {"no HTTP status line", {"SSH-2.0-OpenSSH_9.6\r\n\r\n"}, State::Failed, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = RunBothWays(c.in);
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.whole, c.whole);
    EXPECT_EQ(out.noResponse, c.in.bytes.empty());
    EXPECT_EQ(out.recorded.body, c.body);
    EXPECT_EQ(out.recorded.heads, c.heads);
  }
}

TEST(HttpResponse, StatusDecidesWhetherAnUnannouncedBodyFollows) {
  const int withoutBody[] = {100, 101, 199, 204, 301, 302, 304, 401, 407};
  const int withBody[] = {200, 201, 203, 206, 300, 303, 305, 307, 400, 402,
                          403, 404, 405, 406, 408, 410, 500, 502, 503};
  auto response = [](int status) {
    return "HTTP/1.0 " + std::to_string(status) + " Something\r\nServer: x\r\n\r\nhello";
  };
  for (int status : withoutBody) {
    SCOPED_TRACE(status);
    const Outcome out = RunBothWays({response(status)});
    EXPECT_EQ(out.recorded.head.status, status);
    EXPECT_EQ(out.state, State::Done);
    EXPECT_TRUE(out.whole);
    EXPECT_EQ(out.recorded.body, "");
  }
  for (int status : withBody) {
    SCOPED_TRACE(status);
    const Outcome open = RunBothWays({response(status)});
    EXPECT_EQ(open.recorded.head.status, status);
    EXPECT_EQ(open.state, State::Body);
    const Outcome closed = RunBothWays({response(status), false, End::Orderly});
    EXPECT_EQ(closed.state, State::Done);
    EXPECT_TRUE(closed.whole);
    EXPECT_EQ(closed.recorded.body, "hello");
  }
}

struct LengthCase {
  std::optional<std::string> value;  // the Content-Length line's value; none for no line
  int64_t length;
};

TEST(HttpResponse, ReadsContentLength) {
  const LengthCase cases[] = {
      {"5", 5},
      {"  5", 5},
      {"5  ", 5},
      {"\t5\t", 5},
      {"\x01\x02"
       "5\x1F",
       5},
      {"5\r", 5},
      {"\x7F"
       "5\x7F",
       5},
      {"0", 0},
      {"007", 7},
      {"11", 11},
      {"12", 12},
      {"2147483648", 2147483648},
      {"3000000000", 3000000000},
      {"5000000000", 5000000000},
      {"abc", -1},
      {"12x", -1},
      {"x12", -1},
      {"-5", -1},
      {"+5", -1},
      {"1 2", -1},
      {"5.0", -1},
      {"0x10", -1},
      {"", -1},
      {std::nullopt, -1},
  };
  const std::string body = "hello world";
  for (const auto& c : cases) {
    const std::string bytes =
        kOk + (c.value ? "Content-Length: " + *c.value + "\r\n" : "") + "\r\n" + body;
    SCOPED_TRACE(testing::PrintToString(bytes));
    const Outcome out = RunBothWays({bytes, false, End::Orderly});
    EXPECT_EQ(out.recorded.head.contentLength, c.length);
    // Without a usable length the body runs to the close.
    const bool toClose = c.length < 0;
    const size_t delivered = toClose ? body.size() : std::min<size_t>(c.length, body.size());
    EXPECT_EQ(out.recorded.body, body.substr(0, delivered));
    EXPECT_EQ(out.whole, toClose || c.length <= static_cast<int64_t>(body.size()));
  }
}

struct HeadCase {
  std::string bytes;
  std::vector<std::string> lines;
  int status;
  std::string reason;
  std::optional<std::string> location;
  std::string contentEncoding;
};

TEST(HttpResponse, ExposesTheHeader) {
  const HeadCase cases[] = {
      {"HTTP/1.1 404 Not Found\r\nServer: x\r\nContent-Length: 0\r\n\r\n",
       {"HTTP/1.1 404 Not Found", "Server: x", "Content-Length: 0"},
       404,
       "Not Found",
       std::nullopt,
       ""},
      {"HTTP/1.0 200 OK\nA: 1\nB:2\n\n",
       {"HTTP/1.0 200 OK", "A: 1", "B:2"},
       200,
       "OK",
       std::nullopt,
       ""},
      {"HTTP/1.0 200 OK\r\nA: 1\nB: 2\r\n\n",
       {"HTTP/1.0 200 OK", "A: 1", "B: 2"},
       200,
       "OK",
       std::nullopt,
       ""},
      {"HTTP/1.0 200\r\n\r\n", {"HTTP/1.0 200"}, 200, "", std::nullopt, ""},
      {"HTTP/1.0 302 Found\r\nLocation: http://b.com/x?y=1\r\n\r\n",
       {"HTTP/1.0 302 Found", "Location: http://b.com/x?y=1"},
       302,
       "Found",
       "http://b.com/x?y=1",
       ""},
      {"HTTP/1.0 301 Moved\r\nlocation:/new/place\r\n\r\n",
       {"HTTP/1.0 301 Moved", "location:/new/place"},
       301,
       "Moved",
       "/new/place",
       ""},
      {"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n",
       {"HTTP/1.0 200 OK", "Content-Encoding: gzip"},
       200,
       "OK",
       std::nullopt,
       "gzip"},
      {"HTTP/1.0 200 OK\r\nContent-Encoding: GZIP\r\n\r\n",
       {"HTTP/1.0 200 OK", "Content-Encoding: GZIP"},
       200,
       "OK",
       std::nullopt,
       "GZIP"},
      {"HTTP/1.0 200 OK\r\ncontent-encoding:\t x-gzip\r\n\r\n",
       {"HTTP/1.0 200 OK", "content-encoding:\t x-gzip"},
       200,
       "OK",
       std::nullopt,
       "x-gzip"},
      {"HTTP/1.0 200 OK\r\nCONTENT-ENCODING:deflate\r\n\r\n",
       {"HTTP/1.0 200 OK", "CONTENT-ENCODING:deflate"},
       200,
       "OK",
       std::nullopt,
       "deflate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Outcome out = RunBothWays({c.bytes, false, End::Orderly});
    ASSERT_EQ(out.recorded.heads, 1);
    const ResponseHead& head = out.recorded.head;
    EXPECT_EQ(head.lines, c.lines);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.reason, c.reason);
    EXPECT_EQ(head.location, c.location);
    EXPECT_EQ(head.contentEncoding, c.contentEncoding);
  }
}

// A header announcing a two-byte body, exactly 'size' bytes long.
std::string HeadOfSize(size_t size) {
  const std::string start = kOk + "Content-Length: 2\r\nX: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'x') + end;
}

struct LimitCase {
  const char* name;
  Input in;
  State state;
  std::string body;
};

TEST(HttpResponse, LimitsTheHeaderSize) {
  const size_t kDefault = 64 * 1024;
  const LimitCase cases[] = {
      {"at the limit", {HeadOfSize(64) + "hi", false, End::Open, 64}, State::Done, "hi"},
      {"one byte over", {HeadOfSize(65) + "hi", false, End::Open, 64}, State::Failed, ""},
      {"far over", {HeadOfSize(1000) + "hi", false, End::Open, 64}, State::Failed, ""},
      {"body not counted",
       {kOk + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'), false, End::Open, 41},
       State::Done,
       std::string(1000, 'b')},
      {"status line without an end, at the limit",
       {"HTTP/1.0 200 " + std::string(51, 'x'), false, End::Open, 64},
       State::Head,
       ""},
      {"status line without an end, over",
       {"HTTP/1.0 200 " + std::string(52, 'x'), false, End::Open, 64},
       State::Failed,
       ""},
      {"default, at the limit", {HeadOfSize(kDefault) + "hi"}, State::Done, "hi"},
      {"default, one byte over", {HeadOfSize(kDefault + 1) + "hi"}, State::Failed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = RunBothWays(c.in);
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.recorded.body, c.body);
  }
}

struct StopCase {
  const char* name;
  std::string response;
  std::string more;  // bytes arriving after the listener said stop
};

TEST(HttpResponse, ListenerStopsTheResponse) {
  const StopCase cases[] = {
      {"length", kOk + "Content-Length: 10\r\n\r\nhello", "world"},
      {"chunked", kChunked + "5\r\nhello\r\n", "5\r\nworld\r\n0\r\n\r\n"},
      {"to close", kOk + "\r\nhello", "world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(byteByByte ? "byte by byte" : "one piece");
      auto feed = [byteByByte](ResponseParser& parser, const std::string& bytes, Recorder& r) {
        if (!byteByByte) return parser.Feed(bytes, r);
        for (const char& ch : bytes) parser.Feed(std::string_view(&ch, 1), r);
      };
      {
        ResponseParser parser(false);
        Recorder recorder;
        recorder.stopAtHead = true;
        feed(parser, c.response, recorder);
        feed(parser, c.more, recorder);
        EXPECT_EQ(recorder.heads, 1);
        EXPECT_EQ(recorder.bodyBlocks, 0);
      }
      {
        ResponseParser parser(false);
        Recorder recorder;
        recorder.stopAtBody = true;
        feed(parser, c.response, recorder);
        feed(parser, c.more, recorder);
        EXPECT_EQ(recorder.heads, 1);
        EXPECT_EQ(recorder.bodyBlocks, 1);
        EXPECT_FALSE(recorder.body.empty());
        EXPECT_EQ(recorder.body, std::string("hello").substr(0, recorder.body.size()));
      }
    }
  }
}

// A proxy's 2xx to CONNECT opens the tunnel at the end of its head (the
// server's TLS follows), whatever length it announces; its refusals have
// their bodies read as usual, so a login can go on on the same connection.
TEST(HttpResponse, AnAnswerToConnectEndsWhereTheTunnelBegins) {
  struct Case {
    const char* name;
    std::string bytes;
    State state;
    std::string body;
  };
  const Case cases[] = {
      {"tunnel", "HTTP/1.1 200 Connection established\r\n\r\n", State::Done, ""},
      {"tunnel with a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", State::Done, ""},
      {"login asked", "HTTP/1.1 407 Auth\r\nContent-Length: 4\r\n\r\ndeny", State::Done, "deny"},
      {"refused to the close", "HTTP/1.1 403 No\r\n\r\nno", State::Body, "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseParser parser = ResponseParser::ForConnect();
    Recorder recorded;
    parser.Feed(c.bytes, recorded);
    EXPECT_EQ(parser.state(), c.state);
    EXPECT_EQ(recorded.body, c.body);
    EXPECT_EQ(recorded.heads, 1);
  }
}

TEST(IsTheRest, OnlyTheRangeAskedForOfTheRecordedLength) {
  struct Case {
    std::string line;  // a header line of the 206, if any
    bool rest;
  };
  const Case cases[] = {
      {"Content-Range: bytes 600-999/1000", true},
      {"content-range:bytes 600-999/1000 ", true},    // any letter case, blanks or none
      {"Content-Range:\tbytes 600-999/1000", true},   // a tab is a blank too
      {"Content-Range: bytes 0-999/1000", false},     // the whole
      {"Content-Range: bytes 600-1999/2000", false},  // another length
      {"Content-Range: bytes 600-999/*", false},      // a length not told
      {"Content-Range: bytes 600-899/1000", false},   // short of the end
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResponseParser parser(false);
    Recorder recorded;
    parser.Feed("HTTP/1.0 206 Partial Content\r\n" + c.line + (c.line.empty() ? "" : "\r\n") +
                    "Content-Length: 0\r\n\r\n",
                recorded);
    ASSERT_EQ(recorded.heads, 1);
    EXPECT_EQ(IsTheRest(recorded.head.contentRange, 600, 1000), c.rest);
  }
}

}  // namespace
}  // namespace pimzu
