// The system's elevation on Windows: the folder's access list answers whether
// this user may create a file there, and the updater itself runs elevated
// through the shell's "runas", which shows the system's prompt.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "base/AppEnd.h"
#include "base/RunLog.h"
#include "base/SystemDirs.h"
#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "update/Elevation.h"
#include "update/Elevation_win32.h"

namespace pimzu {
namespace {

// Longer than the apply step may take (it bounds itself), so that only a
// step that hangs in the system is given up on.
constexpr auto kApplyWait = std::chrono::minutes(10);

bool MayCreateIn(const std::string& folder) {
  const std::wstring probe =
      Wide(folder) + L"downtemp.probe." + std::to_wstring(GetCurrentProcessId());
  const UniqueHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
  // Any other failure is the download's to meet and to report.
  return file.ok() || GetLastError() != ERROR_ACCESS_DENIED;
}

// The user's own SID as text, for an access list.
std::wstring UserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"";
  const UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return L"";
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
    return L"";
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// Beside the run log, in a folder that gives the user, the system and the
// administrators (who may read the profile anyway, and one of whom the
// elevated step may run as) full access, and nobody else any.
std::string StagingFolder() {
  const std::string log = DefaultRunLogPath();
  if (log.empty()) return "";
  const std::wstring base = Wide(log.substr(0, log.rfind('\\')));
  const std::wstring staging = base + L"\\staging";
  CreateDirectoryW(base.c_str(), nullptr);
  const std::wstring sid = UserSid();
  if (sid.empty()) return "";
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return "";
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(staging.c_str(), &attributes);
  LocalFree(descriptor);
  // One made earlier must be a folder of its own, not a link to elsewhere.
  const DWORD found = GetFileAttributesW(staging.c_str());
  if (!made && (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_DIRECTORY) ||
                (found & FILE_ATTRIBUTE_REPARSE_POINT))) {
    return "";
  }
  return Utf8(staging) + "\\";
}

// The messages of this thread are served meanwhile, so that a logoff still
// reaches the run.
ApplyAnswer Apply(const StagedRelease& staged) {
  const std::wstring exe = Wide(sys::ExecutablePath());
  if (exe.empty()) return ApplyAnswer::kFailed;
  // Paths hold no double quote, so quoting them is enough.
  const std::wstring params =
      Wide(kApplyArgument) + L" \"" + Wide(staged.file) + L"\" \"" + Wide(staged.signature) + L"\"";
  SHELLEXECUTEINFOW run{};
  run.cbSize = sizeof run;
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  run.lpVerb = L"runas";
  run.lpFile = exe.c_str();
  run.lpParameters = params.c_str();
  run.nShow = SW_HIDE;
  if (!ShellExecuteExW(&run) || !run.hProcess) {
    const DWORD why = GetLastError();
    if (why == ERROR_CANCELLED) {
      LogLine("the user declined the elevation prompt");
      return ApplyAnswer::kDeclined;
    }
    LogLine("the elevated step could not be started: " + SystemMessage(why));
    return ApplyAnswer::kFailed;
  }
  const UniqueHandle process(run.hProcess);
  const auto until = std::chrono::steady_clock::now() + kApplyWait;
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(1, &run.hProcess, FALSE, 100, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) break;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (AppEndRequested() || std::chrono::steady_clock::now() > until) {
      LogLine("stopped waiting for the elevated step");
      return ApplyAnswer::kFailed;
    }
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    LogLine("the elevated step's exit code cannot be read: " + SystemMessage(GetLastError()));
    return ApplyAnswer::kFailed;
  }
  LogLine("the elevated step ended with exit code " + std::to_string(code) + ": " +
          ApplyCodeMeaning(code));
  return code == 0 ? ApplyAnswer::kApplied : ApplyAnswer::kFailed;
}

}  // namespace

bool OthersMayCreateUnder(PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  PACL acl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted)) {
    return true;
  }
  const auto trusted = [](PSID sid) {
    for (const wchar_t* text :
         {L"S-1-5-32-544", L"S-1-5-18",
          L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}) {
      PSID known = nullptr;
      if (!ConvertStringSidToSidW(text, &known)) continue;
      const bool same = EqualSid(sid, known);
      LocalFree(known);
      if (same) return true;
    }
    return false;
  };
  if (!present || !acl || !owner || !trusted(owner)) return true;
  constexpr DWORD kCreateOrChange =
      FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) return true;
    // Every kind of entry has its mask right after its header.
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const BYTE type = entry->Header.AceType;
    const bool denies = type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
                        type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
                        type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
    // Audits, alarms and labels grant nothing.
    const bool grants =
        !denies && type != SYSTEM_AUDIT_ACE_TYPE && type != SYSTEM_ALARM_ACE_TYPE &&
        type != SYSTEM_AUDIT_OBJECT_ACE_TYPE && type != SYSTEM_ALARM_OBJECT_ACE_TYPE &&
        type != SYSTEM_AUDIT_CALLBACK_ACE_TYPE && type != SYSTEM_ALARM_CALLBACK_ACE_TYPE &&
        type != SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE &&
        type != SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE && type != SYSTEM_MANDATORY_LABEL_ACE_TYPE &&
        type != SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE && type != SYSTEM_SCOPED_POLICY_ID_ACE_TYPE;
    if (!grants || (entry->Header.AceFlags & INHERIT_ONLY_ACE) ||
        !(entry->Mask & kCreateOrChange)) {
      continue;
    }
    // A grant of another kind (conditional, for an object type) is judged by
    // nobody here: it counts as one to anyone.
    if (type != ACCESS_ALLOWED_ACE_TYPE || !trusted(const_cast<DWORD*>(&entry->SidStart))) {
      return true;
    }
  }
  return false;
}

namespace {

// The folder at path itself, held: opened without following it if it is a
// link, without FILE_SHARE_DELETE (so that nobody renames it away while it is
// open), and only when it is a folder and no reparse point; an invalid handle
// otherwise. With traverse access, as a current directory is held: a handle
// with no more than attribute access would share nothing it refuses.
UniqueHandle OpenFolderItself(const std::string& path, DWORD moreAccess) {
  UniqueHandle folder(CreateFileW(Wide(path).c_str(),
                                  FILE_READ_ATTRIBUTES | FILE_TRAVERSE | moreAccess,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT |
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                  nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.ok() || !GetFileInformationByHandle(folder.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return UniqueHandle();
  }
  return folder;
}

// The path the system reached what the handle names by: a link or junction
// anywhere on the way, or a share, makes it another than the one opened.
bool ReachedBy(HANDLE opened, const std::string& path) {
  std::vector<wchar_t> final(32768);
  const DWORD length = GetFinalPathNameByHandleW(opened, final.data(),
                                                 static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  return length > 0 && length < final.size() &&
         ReachedAsStarted(Utf8(std::wstring_view(final.data(), length)), path);
}

bool OthersMayCreateIn(HANDLE folder) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return true;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> ownSd(sd, LocalFree);
  return OthersMayCreateUnder(sd);
}

}  // namespace

std::optional<HeldFolder> HoldApplyFolder(
    const std::string& folder, const std::function<bool(const std::string&)>& othersMayCreateIn) {
  auto held = std::make_shared<UniqueHandle>(OpenFolderItself(folder, READ_CONTROL));
  if (!held->ok()) return std::nullopt;
  const HANDLE opened = held->get();
  if (!ReachedBy(opened, folder)) return std::nullopt;
  if (othersMayCreateIn ? othersMayCreateIn(folder) : OthersMayCreateIn(opened)) {
    return std::nullopt;
  }
  return HeldFolder{folder, held};
}

std::optional<HeldFolder> HoldStagingFolder(const StagedRelease& staged) {
  const std::string& stagedFile = staged.file;
  const size_t last = stagedFile.rfind('\\');
  if (stagedFile.size() < 3 || last == std::string::npos || last < 2 ||
      GetDriveTypeW(Wide(stagedFile.substr(0, 3)).c_str()) != DRIVE_FIXED) {
    return std::nullopt;
  }
  // Each folder from the root down, none followed if it is a link (which
  // could lead to a share), each held.
  auto held = std::make_shared<std::vector<UniqueHandle>>();
  for (size_t end = stagedFile.find('\\', 3); end != std::string::npos && end <= last;
       end = stagedFile.find('\\', end + 1)) {
    UniqueHandle folder = OpenFolderItself(stagedFile.substr(0, end), 0);
    if (!folder.ok()) return std::nullopt;
    held->push_back(std::move(folder));
  }
  // The staged files too, shared for reading alone: its user could otherwise
  // empty the staging folder and make it a junction to elsewhere (which
  // takes no write access that sharing could refuse). A folder held inside
  // another keeps that one from being emptied. A file that cannot be opened
  // is left to the step's reading of it, which says so.
  for (const std::string& file : {staged.file, staged.signature}) {
    UniqueHandle opened(CreateFileW(
        Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!opened.ok()) continue;
    if (!ReachedBy(opened.get(), file)) return std::nullopt;
    held->push_back(std::move(opened));
  }
  return HeldFolder{stagedFile.substr(0, last + 1), held};
}

Elevation SystemElevation() {
  return {.mayCreateIn = MayCreateIn, .stagingFolder = StagingFolder, .apply = Apply};
}

}  // namespace pimzu
