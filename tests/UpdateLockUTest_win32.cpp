#include "update/UpdateLockU.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/Events.h"
#include "base/WinText_win32.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using State = TUpdateLock::State;
using test::TempDir;

// Byte-range locks of two handles conflict in one process as in two: a second
// lock object stands in for a second run.
TEST(TUpdateLock, AnotherRunIsWaitedForWithinTheLimit) {
  TempDir dir;
  const std::string path = dir / "downtemp.lock";
  auto other = std::make_unique<TUpdateLock>(path, 0);
  ASSERT_EQ(other->state(), State::Held);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TUpdateLock(path, 300).state(), State::StillBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  TTimer release([&other] { other.reset(); });
  release.Start(300, true);
  EXPECT_EQ(TUpdateLock(path, 10000).state(), State::HeldAfterWait);
}

TEST(TUpdateLock, ALockFileThatIsNotAPlainFileFailsClosed) {
  TempDir dir;
  const std::string path = dir / "downtemp.lock";
  std::filesystem::create_directory(path);
  EXPECT_EQ(TUpdateLock(path, 0).state(), State::Failed);
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  alignas(TOKEN_USER) BYTE buffer[256];
  DWORD size = 0;
  LPWSTR text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  }
  CloseHandle(token);
  const LocalMemory owned(text);
  return text ? text : L"";
}

// An access list in the system's text form, made into a descriptor.
LocalMemory Descriptor(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr);
  return LocalMemory(sd);
}

// What a file's access list gives a trustee that belongs to no group but
// Everyone, weighing the entries in order as the system does. Wine opens any
// file whatever its list says, so a refusal cannot be seen by opening; but it
// keeps each file's list, folded into its mode bits, which is enough to tell
// what the owner and Everyone get.
ACCESS_MASK RightsOf(const std::string& path, const std::wstring& trustee) {
  PSID sid = nullptr;
  PSID everyone = nullptr;
  ConvertStringSidToSidW(trustee.c_str(), &sid);
  ConvertStringSidToSidW(L"WD", &everyone);
  const LocalMemory ownSid(sid), ownEveryone(everyone);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  const LocalMemory ownSd(sd);
  if (!sd || !sid || !dacl) return FILE_ALL_ACCESS;
  ACCESS_MASK granted = 0, denied = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return FILE_ALL_ACCESS;
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const PSID aceSid = const_cast<DWORD*>(&entry->SidStart);
    if ((entry->Header.AceFlags & INHERIT_ONLY_ACE) ||
        (!EqualSid(aceSid, sid) && !EqualSid(aceSid, everyone))) {
      continue;
    }
    if (entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) granted |= entry->Mask & ~denied;
    if (entry->Header.AceType == ACCESS_DENIED_ACE_TYPE) denied |= entry->Mask & ~granted;
  }
  return granted;
}

// An install folder as "Program Files" has it: its administrators and the
// current user may put files in it, Everyone and the guests may only read.
class InstallFolder {
 public:
  InstallFolder() {
    const LocalMemory sd(Descriptor(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;" + me_ +
                                    L")(A;OICI;FR;;;WD)(A;OICI;FR;;;BG)"));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    made_ = !me_.empty() && sd && CreateDirectoryW(Wide(path_).c_str(), &sa);
  }
  bool made() const { return made_; }
  const std::wstring& me() const { return me_; }
  std::string lock() const { return path_ + "\\downtemp.lock"; }

 private:
  TempDir dir_;
  std::string path_ = dir_ / "app";
  std::wstring me_ = CurrentUserSid();
  bool made_ = false;
};

// Whoever may only read the install folder must not hold the lock (else every
// run waits and starts the old copy), whether this run makes the lock file or
// finds one that an older updater left open to everyone.
TEST(TUpdateLock, OnlyThoseWhoMayWriteTheFolderCanOpenTheLockFile) {
  const struct {
    const char* name;
    const wchar_t* earlierList;  // of the lock file found, none if there is none
  } cases[] = {
      {"made by this run", nullptr},
      {"left open to everyone", L"D:P(A;;FA;;;WD)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string path = folder.lock();
    if (c.earlierList) {
      const LocalMemory sd(Descriptor(c.earlierList));
      SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
      const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      CloseHandle(file);
      ASSERT_NE(RightsOf(path, L"WD"), 0u);
    }
    {
      const TUpdateLock lock(path, 0);
      ASSERT_EQ(lock.state(), State::Held);
      EXPECT_EQ(TUpdateLock(path, 0).state(), State::StillBusy);
      EXPECT_EQ(RightsOf(path, L"WD"), 0u);
      EXPECT_EQ(RightsOf(path, L"BG"), 0u);
      constexpr ACCESS_MASK kWrite = FILE_WRITE_DATA;
      EXPECT_EQ(RightsOf(path, folder.me()) & kWrite, kWrite);
    }
    EXPECT_EQ(TUpdateLock(path, 0).state(), State::Held);
  }
}

}  // namespace
}  // namespace pimzu
