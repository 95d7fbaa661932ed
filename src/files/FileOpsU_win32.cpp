#include <windows.h>

#include <algorithm>

#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "files/FileOpsU.h"

namespace pimzu {

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The attribute, which Windows itself honours; wine does not always, so the
// updater asks before it replaces or deletes.
bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A link or junction is removed itself, never what it leads to. A read-only
// file is not removed: here the attribute decides, as the system's own
// deletion does.
bool RemoveEntry(const std::string& path, std::string& error) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = GetLastError();
    if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return true;
    error = SystemMessage(why);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    error = SystemMessage(ERROR_ACCESS_DENIED);
    return false;
  }
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str())
                                                               : DeleteFileW(wide.c_str());
  if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) {
    error = SystemMessage(GetLastError());
    return false;
  }
  return true;
}

bool ReadRegularFile(const std::string& path, int64_t maxBytes, FileTime& lastWrite,
                     const std::function<bool(std::string_view)>& consume) {
  // A pipe's server at the path learns who opened it, and cannot act as them.
  const UniqueHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN |
                                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                      nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.ok() || GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      ((int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) > maxBytes) {
    return false;
  }
  lastWrite = {info.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwHighDateTime};
  // A small file takes a small buffer.
  std::string block(static_cast<size_t>(std::min<int64_t>(maxBytes, (1 << 20) - 1) + 1), '\0');
  int64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
      return false;
    }
    if (got == 0) return true;
    total += got;
    if (total > maxBytes || !consume(std::string_view(block.data(), got))) return false;
  }
}

}  // namespace pimzu
