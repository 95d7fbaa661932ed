// The download's file on Windows. It is opened without sharing (no other
// program can open it while it exists), every read and write names its
// offset, so the follower's reads and the writes never move each other's
// place, and it is renamed and deleted through its own handle.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/DirUnit.h"
#include "base/WinFile_win32.h"
#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "files/DownloadFileU.h"
#include "files/FileOpsU.h"

namespace pimzu {
namespace {

struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const Identity&) const = default;
};

bool IdentityOf(HANDLE file, Identity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

// Marked for deletion through the handle: it goes once the handle is closed,
// whatever the name leads to by then.
void DeleteThrough(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Owned by this user, or by whom this process makes its files owned (the
// administrators, for an elevated administrator): bytes another user left
// would be installed as a copy that stays theirs to change.
bool OwnedHere(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> ownSd(sd, LocalFree);
  HANDLE raw = nullptr;
  if (!owner || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const UniqueHandle token(raw);
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size == 0 || !GetTokenInformation(token.get(), kind, info.data(), size, &size)) continue;
    const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    if (EqualSid(owner, sid)) return true;
  }
  return false;
}

}  // namespace

struct TDownloadFile::Native {
  UniqueHandle file;
  Identity id;
  // The change time its last Write left.
  LARGE_INTEGER changedAt{};
};

TDownloadFile::TDownloadFile(std::string path)
    : path_(std::move(path)), native_(std::make_unique<Native>()) {}

TDownloadFile::~TDownloadFile() {
  if (native_->file.ok() && !stays_ && StillOurs()) DeleteThrough(native_->file.get());
}

bool TDownloadFile::Create(std::string& error) {
  if (!RemoveEntry(path_, error)) return false;
  // CREATE_NEW: anything that appeared under the name meanwhile, a link
  // among them, makes this fail rather than lead the file elsewhere.
  native_->file =
      UniqueHandle(CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!native_->file.ok() || !IdentityOf(native_->file.get(), native_->id)) {
    error = SystemMessage(GetLastError());
    return false;
  }
  const HANDLE file = native_->file.get();
  removal_.emplace([file] { DeleteThrough(file); });
  // No write-back to start ahead here: the final flush does it.
  StartFollowing();
  return true;
}

bool TDownloadFile::OpenKept(std::string& error) {
  // Not through a link: a reparse point is opened as itself, and refused.
  native_->file =
      UniqueHandle(CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!native_->file.ok() || !GetFileInformationByHandle(native_->file.get(), &info)) {
    error = SystemMessage(GetLastError());
    native_->file = UniqueHandle();
    return false;
  }
  const int64_t size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (GetFileType(native_->file.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1 || size > maxBytes_ || !OwnedHere(native_->file.get())) {
    error = "not a file of this user's own, with one name, within the largest download";
    native_->file = UniqueHandle();
    return false;
  }
  native_->id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  size_ = size;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(native_->file.get(), FileBasicInfo, &basic, sizeof basic)) {
    native_->changedAt = basic.ChangeTime;
  }
  const HANDLE file = native_->file.get();
  removal_.emplace([file] { DeleteThrough(file); });
  return true;
}

bool TDownloadFile::Restart() {
  follower_.reset();
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(native_->file.get(), start, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(native_->file.get())) {
    return false;
  }
  size_ = 0;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(native_->file.get(), FileBasicInfo, &basic, sizeof basic)) {
    native_->changedAt = basic.ChangeTime;
  }
  return true;
}

// The removal deletes through the handle, which follows the file to its new name.
bool TDownloadFile::RenameTo(const std::string& to) {
  if (!StillOurs() || !RenameThrough(native_->file.get(), to)) return false;
  path_ = to;
  return true;
}

int64_t TDownloadFile::ReadAt(char* into, int64_t size, int64_t offset) const {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (!ReadFile(native_->file.get(), into, static_cast<DWORD>(size), &got, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

bool TDownloadFile::Write(std::string_view bytes) {
  const HANDLE file = native_->file.get();
  if (!RoomFor(bytes.size())) return false;
  while (!bytes.empty()) {
    OVERLAPPED at = At(size_);
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), want, &wrote, &at) || wrote == 0) return false;
    bytes.remove_prefix(wrote);
    size_ += wrote;
  }
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    native_->changedAt = basic.ChangeTime;
  }
  if (follower_) follower_->Written(size_);
  return true;
}

bool TDownloadFile::UnchangedSinceWritten() const {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size;
  return GetFileInformationByHandleEx(native_->file.get(), FileBasicInfo, &basic, sizeof basic) &&
         GetFileSizeEx(native_->file.get(), &size) && size.QuadPart == size_ &&
         basic.ChangeTime.QuadPart == native_->changedAt.QuadPart;
}

int64_t TDownloadFile::FreeSpace() const {
  const std::string dir = ExtractFilePath(path_);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(Wide(dir.empty() ? "." : dir).c_str(), &available, nullptr, nullptr)) {
    return -1;
  }
  return static_cast<int64_t>(available.QuadPart);
}

bool TDownloadFile::Stamp(FileTime time) {
  const FILETIME written{time.Low, time.High};
  FILETIME kept;
  return SetFileTime(native_->file.get(), nullptr, nullptr, &written) &&
         GetFileTime(native_->file.get(), nullptr, nullptr, &kept) &&
         kept.dwLowDateTime == time.Low && kept.dwHighDateTime == time.High;
}

// Files have no permission bits here: the new copy takes the folder's
// access rules as any new file does.
bool TDownloadFile::Seal(const std::string&, mode_t) {
  return FlushFileBuffers(native_->file.get()) != 0;
}

// Renamed through its own handle, over `to` if that is there: a copy that is
// running or open elsewhere makes this fail, and stays as it was. The abrupt
// end's removal deletes through the same handle, which follows the file to its
// new name: the rename and the removal's end are one step.
bool TDownloadFile::MoveTo(const std::string& to) {
  if (!removal_ || !removal_->FinishUnlessEnding(
                       [&] { return StillOurs() && RenameThrough(native_->file.get(), to); })) {
    return false;
  }
  stays_ = true;
  removal_.reset();
  FlushFileBuffers(native_->file.get());
  return true;
}

bool TDownloadFile::StillOurs() const {
  // No access asked: the file's own handle shares nothing, and is not needed.
  const UniqueHandle entry(CreateFileW(
      Wide(path_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  Identity id;
  return entry.ok() && IdentityOf(entry.get(), id) && id == native_->id;
}

}  // namespace pimzu
