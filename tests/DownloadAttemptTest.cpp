#include "ui/DownloadAttempt.h"

#include <gtest/gtest.h>

#include <climits>

namespace pimzu {
namespace {

TEST(JudgeAttempt, CompleteOnlyForAWholeStoredSuccess) {
  struct Case {
    const char* name;
    TransferEnd end;
    DownloadOutcome outcome;
  };
  const Case cases[] = {
      {"200, whole", {false, false, 200, true, false}, kDownloadComplete},
      {"204, whole", {false, false, 204, true, false}, kDownloadComplete},
      {"200, cut short", {false, false, 200, false, false}, kDownloadFailed},
      {"200, write failed", {false, false, 200, true, true}, kDownloadFailed},
      {"401 answer", {false, false, 401, true, false}, kDownloadFailed},
      {"302 not followed", {false, false, 302, true, false}, kDownloadFailed},
      {"no response", {false, false, 0, false, false}, kDownloadFailed},
      {"error", {true, false, 404, true, false}, kDownloadFailed},
      {"cancelled", {true, true, 200, false, false}, kDownloadCancelled},
      {"cancel after a whole transfer", {false, true, 200, true, false}, kDownloadComplete},
      {"cancel after a failed one", {false, true, 200, false, false}, kDownloadCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeAttempt(c.end), c.outcome);
  }
}

TEST(BarFor, ScalesLengthsBeyondTheBarsRange) {
  struct Case {
    int64_t announced, received;
    BarState bar;
  };
  const int64_t big = int64_t{INT_MAX} * 3;
  const Case cases[] = {
      {1000, 400, {1000, 400}},
      {1000, 5000, {1000, 1000}},
      {-1, 12345, {0, 0}},
      {INT_MAX, INT_MAX, {INT_MAX, INT_MAX}},
      {big, big, {static_cast<int>(big >> 2), static_cast<int>(big >> 2)}},
      {big, big / 2, {static_cast<int>(big >> 2), static_cast<int>((big / 2) >> 2)}},
  };
  for (const auto& c : cases) {
    const BarState bar = BarFor(c.announced, c.received);
    EXPECT_EQ(bar.maximum, c.bar.maximum) << c.announced;
    EXPECT_EQ(bar.value, c.bar.value) << c.announced;
  }
}

}  // namespace
}  // namespace pimzu
