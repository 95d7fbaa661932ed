// The program's two kinds of message box. Once the application has been told
// to end, none shows anything, and one on screen then goes. Where no window
// can be shown, the text goes to standard error and the box counts as
// dismissed.
#pragma once

#include <string>

namespace pimzu {

// The application's title, the caption of its own boxes.
inline constexpr char kAppTitle[] = "更新程序";

// No owner, an empty title, the information icon, one OK button.
void ShowInfoBox(const std::string& text);
// The application's plain box: its title, no icon, one OK button, centred.
void ShowAppBox(const std::string& text);
// The application's report of an error: its title and the error icon.
void ShowErrorBox(const std::string& text);

}  // namespace pimzu
