#include "update/KeptDownloadU.h"

#include <gtest/gtest.h>

namespace pimzu {
namespace {

constexpr char kUrl[] = "http://example.com/swi/pimzu/pimzu.exe";
constexpr char kDate[] = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr int64_t kNow = 1800000000;

KeptRecord Record() {
  return {kUrl, kDate, 1000, kNow - 60, "untrusted comment: x\nRUQ...\ntrusted comment: t\nsig\n"};
}

// The record reads back as written, its signature text byte for byte; a
// torn or foreign one is no record.
TEST(KeptRecord, ReadsBackAsWrittenAndNothingElseReads) {
  const KeptRecord record = Record();
  const auto read = ParseRecord(RecordText(record));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, record.url);
  EXPECT_EQ(read->lastModified, record.lastModified);
  EXPECT_EQ(read->length, record.length);
  EXPECT_EQ(read->keptAt, record.keptAt);
  EXPECT_EQ(read->signature, record.signature);
  const std::string text = RecordText(record);
  for (const std::string& bad :
       {std::string(), text.substr(0, text.find("length")), text.substr(0, text.find("kept")),
        "pimzu_l kept download 2" + text.substr(text.find('\n')),
        RecordText({kUrl, kDate, -5, kNow, "sig"}), RecordText({kUrl, kDate, 1000, kNow, ""}),
        std::string(text).replace(text.find("length 1000"), 11, "length 10x0")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRecord(bad));
  }
}

TEST(KeptRecord, OnlyTheSameReleaseRecentlyKeptIsResumed) {
  struct Case {
    const char* name;
    KeptRecord record;
    int64_t kept;
    std::string url, date;
    bool resumes;
  };
  KeptRecord old = Record();
  old.keptAt = kNow - kKeptForSeconds - 1;
  KeptRecord future = Record();
  future.keptAt = kNow + 2 * 24 * 3600;
  KeptRecord huge = Record();
  huge.length = int64_t{1} << 40;
  const Case cases[] = {
      {"the same release", Record(), 600, kUrl, kDate, true},
      {"another URL", Record(), 600, "http://example.com/other.exe", kDate, false},
      {"a changed release", Record(), 600, kUrl, "Wed, 15 Nov 2023 22:13:20 GMT", false},
      {"kept too long ago", old, 600, kUrl, kDate, false},
      {"kept in the future", future, 600, kUrl, kDate, false},
      {"larger than the largest download", huge, 600, kUrl, kDate, false},
      {"nothing kept", Record(), 0, kUrl, kDate, false},
      {"the whole length kept", Record(), 1000, kUrl, kDate, false},
      {"more than the length", Record(), 1001, kUrl, kDate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WhyNotResumed(c.record, c.kept, c.url, c.date, kNow, int64_t{2} << 30).empty(),
              c.resumes);
  }
}

}  // namespace
}  // namespace pimzu
