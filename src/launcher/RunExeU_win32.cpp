#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "base/DirUnit.h"
#include "base/WinText_win32.h"
#include "launcher/CommandLineU.h"
#include "launcher/RunExeU.h"

namespace pimzu {

// The shell's "open", as a user's double click: the program's own folder as
// its working directory, the desktop as the owner. The shell's answer is
// not looked at: the updater has nothing to add.
void RunExe(const std::string& FileName, const std::string& Params) {
  const std::wstring file = Wide(FileName);
  const std::wstring params = Wide(QuoteArgument(Params));
  const std::wstring dir = Wide(ExtractFilePath(FileName));
  ShellExecuteW(GetDesktopWindow(), L"open", file.c_str(), params.c_str(), dir.c_str(),
                SW_SHOWNORMAL);
}

// The run time's argv would have lost what the platform's rules keep, so the
// command line itself is read.
std::string FirstParam(int, const char* const*) {
  return FirstArgument(Utf8(GetCommandLineW()));
}

std::vector<std::string> Arguments(int, const char* const*) {
  std::vector<std::string> items = CommandLineItems(Utf8(GetCommandLineW()));
  if (!items.empty()) items.erase(items.begin());
  return items;
}

}  // namespace pimzu
