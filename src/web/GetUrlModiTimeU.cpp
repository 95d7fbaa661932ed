#include "web/GetUrlModiTimeU.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "base/RunLog.h"
#include "web/HttpDate.h"

namespace pimzu {
namespace {

// The name in any letter case, as HTTP allows and proxies send it. A blank
// after the colon is taken off and never given back, so a line spelt
// "Last-Modified: " reads exactly as before: the rest as it stands (a second
// blank included), and a line with nothing after the blank does not count.
constexpr char kPattern[] = R"(^(?i:Last-Modified): ?+([^\r\n]+)$)";

struct CodeDeleter {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct ContextDeleter {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

}  // namespace

std::optional<std::string> FindLastModified(const std::string& headerText) {
  std::unique_ptr<pcre2_compile_context, ContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  if (!context) return {};
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_MULTILINE,
                    &error, &offset, context.get()));
  if (!code) return {};
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!match) return {};
  if (pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(headerText.data()), headerText.size(), 0,
                  0, match.get(), nullptr) < 2) {
    return {};
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
  return headerText.substr(ovector[2], ovector[3] - ovector[2]);
}

bool GetUrlModiTime(const std::string& URL, FileTime& Time, int idleLimitMs, int deadlineMs) {
  return TUrlTimeQuery(URL, idleLimitMs, deadlineMs).Finish(Time);
}

namespace {

// What the time's question says of itself, however it goes.
void SetUp(THttpCli& cli, const std::string& URL, int idleLimitMs, int deadlineMs) {
  cli.Reference = "";
  cli.Agent = kBrowserAgent;
  cli.NoCache = true;
  cli.Connection = "close";
  cli.Accept = "*/*";
  cli.Cookie = "";
  cli.URL = URL;
  cli.IdleTimeoutMs = idleLimitMs;
  cli.DeadlineMs = deadlineMs;
}

bool RefusesHead(int status) {
  return status == 403 || status == 405 || status == 501;
}

}  // namespace

TUrlTimeQuery::TUrlTimeQuery(const std::string& URL, int idleLimitMs, int deadlineMs)
    : url_(URL), idleLimitMs_(idleLimitMs), deadlineMs_(deadlineMs) {
  SetUp(cli_, URL, idleLimitMs, deadlineMs);
  cli_.RcvdStream = &stream_;
  cli_.StartHead();
}

std::optional<std::vector<std::string>> TUrlTimeQuery::AnsweredHeader() {
  try {
    cli_.Wait();
    return cli_.RcvdHeader();
  } catch (const EHttpException&) {
    // Only the server's own refusal of the method, not one of ours.
    if (!RefusesHead(cli_.StatusCode())) return std::nullopt;
  }
  if (aborted_) return std::nullopt;
  int leftMs = 0;
  if (deadlineMs_ > 0) {
    leftMs = deadlineMs_ - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - started_)
                                                .count());
    if (leftMs <= 0) return std::nullopt;
  }
  LogLine("the server refuses HEAD (" + std::to_string(cli_.StatusCode()) +
          "): the time is asked for with a GET of the first byte");
  THttpCli get;
  SetUp(get, url_, idleLimitMs_, leftMs);
  get.Range = "bytes=0-0";
  get.StopAfterHead = true;
  get.Get();
  if (get.StatusCode() != 206 && get.StatusCode() != 200) return std::nullopt;
  return get.RcvdHeader();
}

bool TUrlTimeQuery::Finish(FileTime& Time) {
  try {
    const auto lines = AnsweredHeader();
    if (!lines) return false;
    std::string headerText;
    for (const auto& line : *lines) headerText += line + "\r\n";
    const auto dateText = FindLastModified(headerText);
    if (!dateText) return false;
    const auto time = ParseHttpDate(*dateText);
    if (!time) return false;
    Time = *time;
    lastModified_ = *dateText;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pimzu
