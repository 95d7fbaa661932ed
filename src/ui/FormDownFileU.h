// The download dialog: fetches one URL into one file while showing a prompt,
// a byte counter, a progress bar and a cancel button.
#pragma once

#include <string>

namespace pimzu {

class TDownloadFile;
class TDownTransfer;

// Shows the dialog modally and returns once it has closed: 1 when the whole
// file arrived, 2 when the user cancelled, 0 when it failed. The file is made
// afresh and stays open, as the caller's, after the dialog. An empty Caption
// or Prompt keeps the designed text. Silence from the server for IdleLimitMs
// fails the transfer (0: it waits until the user cancels). Where no window
// can be shown, the dialog counts as cancelled. Started: the transfer of URL
// into DestFile already under way, which the dialog shows from where it
// stands (one that is not started, the dialog starts as its own).
int DownFile(const std::string& URL, TDownloadFile& DestFile, const std::string& Caption,
             const std::string& Prompt, int IdleLimitMs = 0, TDownTransfer* Started = nullptr);

}  // namespace pimzu
