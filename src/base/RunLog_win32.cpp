#include <windows.h>

#include <shlobj.h>

#include <vector>

#include "base/RunLog.h"
#include "base/RunLogFile.h"
#include "base/WinFile_win32.h"
#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"

namespace pimzu {
namespace {

// FOLDERID_LocalAppData, spelt out: the toolchain defines it in libuuid only.
constexpr KNOWNFOLDERID kLocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

struct OpenLog {
  UniqueHandle file;
  std::wstring path;
};

// Never destroyed: a line may still be logged while the process exits. The
// logic's thread alone uses it, so it takes no lock.
OpenLog& TheLog() {
  static OpenLog* log = new OpenLog;
  return *log;
}

bool IsSlash(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The folder part of a path, "" when there is none to make (a drive's root).
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash == 0 || path[slash - 1] == L':') return L"";
  return path.substr(0, slash);
}

bool MakeFolders(const std::wstring& dir) {
  if (dir.empty()) return false;
  if (CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
  return MakeFolders(FolderOf(dir)) &&
         (CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, as
// another run's may. No DELETE: held for the whole run, it would keep every
// program that does not share deletion (most editors) from opening the log.
UniqueHandle OpenFile(const std::wstring& path, DWORD access, DWORD disposition) {
  return UniqueHandle(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// A drive's path or a share's; a relative one would follow the current folder.
bool IsAbsolute(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && IsSlash(path[2])) ||
         (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1]));
}

std::wstring LocalAppDataVariable() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n =
      GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return L"";
  return std::wstring(buffer.data(), n);
}

// Through an item list rather than SHGetKnownFolderPath, whose text only
// ole32 may free: shell32 alone, which the program links anyway.
std::wstring LocalAppDataFolder() {
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(SHGetKnownFolderIDList(kLocalAppData, 0, nullptr, &list))) return L"";
  std::vector<wchar_t> buffer(32768);
  const bool got =
      SHGetPathFromIDListEx(list, buffer.data(), static_cast<DWORD>(buffer.size()), GPFIDL_DEFAULT);
  ILFree(list);
  return got ? std::wstring(buffer.data()) : L"";
}

}  // namespace

// The variable first, as the user's own say, as XDG_STATE_HOME is on Linux.
std::string DefaultRunLogPath() {
  std::wstring folder = LocalAppDataVariable();
  if (!IsAbsolute(folder)) folder = LocalAppDataFolder();
  if (!IsAbsolute(folder)) return "";
  while (!folder.empty() && IsSlash(folder.back())) folder.pop_back();
  return Utf8(folder) + "\\pimzu_l\\pimzu_l.log";
}

namespace runlog {

int64_t Open(const std::string& path) {
  OpenLog& log = TheLog();
  log = OpenLog();
  if (path.empty()) return -1;
  const std::wstring name = Wide(path);
  UniqueHandle file = OpenFile(name, FILE_APPEND_DATA, OPEN_ALWAYS);
  if (!file.ok() && GetLastError() == ERROR_PATH_NOT_FOUND && MakeFolders(FolderOf(name))) {
    file = OpenFile(name, FILE_APPEND_DATA, OPEN_ALWAYS);
  }
  // Only a plain disk file: not a link, a device or a pipe of that name.
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.ok() || GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return -1;
  }
  log.file = std::move(file);
  log.path = name;
  return static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                              info.nFileSizeLow);
}

bool IsOpen() {
  return TheLog().file.ok();
}

// Through a handle of its own, for this step alone, and only when it is the
// file that was checked as it was opened; a program that has the log open
// without sharing deletion makes it fail.
bool MoveAside(const std::string& to) {
  const OpenLog& log = TheLog();
  if (!log.file.ok()) return false;
  const UniqueHandle entry = OpenFile(log.path, DELETE, OPEN_EXISTING);
  if (!entry.ok() || !SameFile(entry.get(), log.file.get())) return false;
  return RenameThrough(entry.get(), to);
}

// A failed or short write is let go: the run goes on as without a log.
void Append(std::string_view bytes) {
  const OpenLog& log = TheLog();
  if (!log.file.ok()) return;
  DWORD written = 0;
  WriteFile(log.file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace runlog
}  // namespace pimzu
