// The download dialog: fetches one URL into one file while showing a prompt,
// a byte counter, a progress bar and a cancel button.
#pragma once

#include <string>

namespace pimzu {

// Shows the dialog modally and returns once it has closed: 1 when the whole
// file arrived, 2 when the user cancelled, 0 when it failed. An empty Caption
// or Prompt keeps the designed text.
int DownFile(const std::string& URL, const std::string& DestFile, const std::string& Caption,
             const std::string& Prompt);

}  // namespace pimzu
