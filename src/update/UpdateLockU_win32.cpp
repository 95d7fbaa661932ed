// The update lock on Windows: a byte range of the lock file locked with
// LockFileEx, which goes with the handle however the process ends. Taking
// part needs the file opened for writing, and the file's own access list
// lets only those open it who may put files in its folder.
#include <windows.h>

#include <aclapi.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/DirUnit.h"
#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "update/UpdateLockU.h"

namespace pimzu {
namespace {

// What a right on the folder gives on the lock file: all a run needs of it
// (our handle takes only the write half and the attributes).
constexpr DWORD kLockRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
// The rights on the folder that let a trustee put a new copy in it.
constexpr DWORD kCreateRights = FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL;
// Write for LockFileEx, the attributes for the checks; never read, which any
// user who may list the folder could have.
constexpr DWORD kOpenRights = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

// What the security functions hand back from LocalAlloc.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// An access list in memory of its own; DWORDs, as an ACL must be aligned.
using AclBuffer = std::vector<DWORD>;

// The lock file's list, made from the folder's: for each entry of the folder
// that grants or denies creating files there (not one meant only for what is
// made inside), the same trustee is granted or denied kLockRights, in the
// folder's own order, so that the system weighs them as it weighs the
// folder's. Nobody else gets anything. A folder without a list lets everyone
// in, and so does its lock file. Nothing when the folder's list cannot be
// read: a file made with the inherited one would be open to every reader.
std::optional<AclBuffer> LockAclFor(const std::wstring& folder) {
  PACL folderAcl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &folderAcl, nullptr, &sd) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::unique_ptr<void, LocalFreer> ownSd(sd);

  struct Entry {
    bool deny;
    PSID sid;
  };
  std::vector<Entry> entries;
  SID everyone = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
  if (!folderAcl) entries.push_back({false, &everyone});
  for (DWORD i = 0; folderAcl && i < folderAcl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(folderAcl, i, &ace)) return std::nullopt;
    // The denied types share the allowed one's layout up to the SID.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const BYTE type = entry->Header.AceType;
    if ((entry->Header.AceFlags & INHERIT_ONLY_ACE) || !(entry->Mask & kCreateRights)) continue;
    // A conditional denial counts as one; a conditional grant gives nothing.
    if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE &&
        type != ACCESS_DENIED_CALLBACK_ACE_TYPE) {
      continue;
    }
    entries.push_back({type != ACCESS_ALLOWED_ACE_TYPE, &entry->SidStart});
  }

  DWORD size = sizeof(ACL);
  for (const Entry& entry : entries) {
    size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + GetLengthSid(entry.sid);
  }
  AclBuffer acl((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  const PACL lockAcl = reinterpret_cast<PACL>(acl.data());
  if (!InitializeAcl(lockAcl, size, ACL_REVISION)) return std::nullopt;
  for (const Entry& entry : entries) {
    if (!(entry.deny ? AddAccessDeniedAceEx(lockAcl, ACL_REVISION, 0, kLockRights, entry.sid)
                     : AddAccessAllowedAceEx(lockAcl, ACL_REVISION, 0, kLockRights, entry.sid))) {
      return std::nullopt;
    }
  }
  return acl;
}

}  // namespace

struct TUpdateLock::Native {
  UniqueHandle file;
};

TUpdateLock::TUpdateLock(const std::string& path, int waitMs) : native_(Open(path)) {
  Take(waitMs);
}

TUpdateLock::~TUpdateLock() = default;

// A plain file under that name, never through a link, made with the list
// LockAclFor gives it; one that is there already gets that list too where
// this user may change it, as an older updater left the inherited one.
std::unique_ptr<TUpdateLock::Native> TUpdateLock::Open(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  std::optional<AclBuffer> acl = LockAclFor(Wide(folder.empty() ? "." : folder));
  SECURITY_DESCRIPTOR sd;
  if (!acl || !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl->data()), FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES made{sizeof made, &sd, FALSE};

  const std::wstring name = Wide(path);
  const auto open = [&name](DWORD access, SECURITY_ATTRIBUTES* security, DWORD disposition) {
    return UniqueHandle(CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    security, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  UniqueHandle file = open(kOpenRights, &made, CREATE_NEW);
  bool mayTighten = false;
  if (!file.ok() && GetLastError() == ERROR_FILE_EXISTS) {
    file = open(kOpenRights | WRITE_DAC, nullptr, OPEN_EXISTING);
    mayTighten = file.ok();
    if (!file.ok() && GetLastError() == ERROR_ACCESS_DENIED) {
      file = open(kOpenRights, nullptr, OPEN_EXISTING);
    }
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.ok() || GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return nullptr;
  }
  // Only a file of one name: a second one could be a hard link to a file
  // elsewhere, whose list this run must not rewrite. The plain system call
  // sets exactly this list (wine's SetSecurityInfo leaves a file's as it
  // was). Should the change fail, the lock still works as it did before.
  if (mayTighten && info.nNumberOfLinks == 1) {
    SetKernelObjectSecurity(file.get(), DACL_SECURITY_INFORMATION, &sd);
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
