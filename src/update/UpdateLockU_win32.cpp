// The update lock on Windows: a byte range of the lock file locked with
// LockFileEx, which goes with the handle however the process ends. Taking
// part needs the file opened for writing.
#include <windows.h>

#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "update/UpdateLockU.h"

namespace pimzu {

struct TUpdateLock::Native {
  UniqueHandle file;
};

TUpdateLock::TUpdateLock(const std::string& path, int waitMs) : native_(Open(path)) {
  Take(waitMs);
}

TUpdateLock::~TUpdateLock() = default;

// A plain file under that name, never through a link.
std::unique_ptr<TUpdateLock::Native> TUpdateLock::Open(const std::string& path) {
  UniqueHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.ok() || GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return nullptr;
  }
  return std::make_unique<Native>(Native{std::move(file)});
}

TUpdateLock::State TUpdateLock::TryLock(Native& native) {
  OVERLAPPED at{};
  if (LockFileEx(native.file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at)) {
    return State::Held;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? State::StillBusy : State::Failed;
}

}  // namespace pimzu
