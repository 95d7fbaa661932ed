// The system's elevation on Windows: the folder's access list answers whether
// this user may create a file there, and the updater itself runs elevated
// through the shell's "runas", which shows the system's prompt.
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <vector>

#include "base/AppEnd.h"
#include "base/RunLog.h"
#include "base/SystemDirs.h"
#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "update/Elevation.h"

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
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  LogLine("the elevated step ended with exit code " + std::to_string(code) + ": " +
          ApplyCodeMeaning(code));
  return code == 0 ? ApplyAnswer::kApplied : ApplyAnswer::kFailed;
}

}  // namespace

bool OnALocalDisk(const std::string& path) {
  if (path.size() < 3) return false;
  return GetDriveTypeW(Wide(path.substr(0, 3)).c_str()) == DRIVE_FIXED;
}

Elevation SystemElevation() {
  return {.mayCreateIn = MayCreateIn, .stagingFolder = StagingFolder, .apply = Apply};
}

}  // namespace pimzu
