#include <windows.h>

#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "update/FileMTimeU.h"

namespace pimzu {
namespace {

// Others may read and write the file meanwhile, as the program itself may.
UniqueHandle OpenFile(const std::string& name, DWORD access) {
  return UniqueHandle(CreateFileW(Wide(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

void GetFileMTime(const std::string& FileName, FileTime& Time) {
  const UniqueHandle file = OpenFile(FileName, GENERIC_READ);
  if (!file.ok()) return;
  FILETIME written;
  Time = GetFileTime(file.get(), nullptr, nullptr, &written)
             ? FileTime{written.dwLowDateTime, written.dwHighDateTime}
             : FileTime{};
}

bool SetFileMTime(const std::string& FileName, FileTime Time) {
  const UniqueHandle file = OpenFile(FileName, GENERIC_WRITE);
  if (!file.ok()) return false;
  const FILETIME written{Time.Low, Time.High};
  return SetFileTime(file.get(), nullptr, nullptr, &written) != 0;
}

}  // namespace pimzu
