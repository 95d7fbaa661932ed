// What one download attempt of the dialog comes to, decided from how its
// transfer ended, and how its progress bar shows a count of any size.
#pragma once

#include <cstdint>
#include <string>

namespace pimzu {

enum DownloadOutcome { kDownloadFailed = 0, kDownloadComplete = 1, kDownloadCancelled = 2 };

struct TransferEnd {
  bool raised = false;  // the GET ended with an error
  bool cancelled = false;
  int status = 0;  // the final response's status; 0 when none came
  bool bodyWhole = false;
  bool writeFailed = false;
};

// Complete only for a 2xx answer whose body arrived whole and was all stored,
// since the caller puts the file in place of the program after it. A failed
// attempt is the one the user is told of ("下载失败！"); a cancelled one is not.
DownloadOutcome JudgeAttempt(const TransferEnd& end);

struct BarState {
  int maximum;  // 0 with value 0: no length known, the bar shows it is busy
  int value;
};

// Both values scaled down together when the length does not fit the bar.
BarState BarFor(int64_t announced, int64_t received);

}  // namespace pimzu
