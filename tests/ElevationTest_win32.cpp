// The program's folder as the elevated step holds it, on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "base/WinHandle_win32.h"
#include "base/WinText_win32.h"
#include "fixtures/TestSupport.h"
#include "update/Elevation.h"
#include "update/Elevation_win32.h"

namespace pimzu {
namespace {

using test::PathOf;
using test::TempDir;

const auto kNobodyElse = [](const std::string&) { return false; };
const auto kOthersToo = [](const std::string&) { return true; };

TEST(HoldApplyFolder, OnlyTheFolderItselfWhereNobodyElseMayCreateFiles) {
  const TempDir dir;
  const std::string folder = dir / "program" + "\\";
  std::filesystem::create_directory(PathOf(dir / "program"));
  test::WriteFile(dir / "a file", "");
  // (That nobody renames it while it is held, wine does not enforce.)
  const auto held = HoldApplyFolder(folder, kNobodyElse);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->path, folder);
  EXPECT_TRUE(held->handle);
  EXPECT_FALSE(HoldApplyFolder(folder, kOthersToo));
  EXPECT_FALSE(HoldApplyFolder(dir / "a file", kNobodyElse));
  EXPECT_FALSE(HoldApplyFolder(dir / "missing" + "\\", kNobodyElse));
}

// Only the administrators and the system may create files in it, or change
// its list. (Wine keeps no list a folder is made with, so these are read in
// memory.)
TEST(OthersMayCreateUnder, TheListAndTheOwnerSayWhoElseMayCreateFiles) {
  struct Case {
    const char* name;
    const wchar_t* sddl;
    bool others;
  };
  const Case cases[] = {
      {"administrators and system", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},
      {"the installer's service",
       L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;OICI;FA;;;BA)",
       false},
      {"users may read", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)", false},
      {"users may add files", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x2;;;BU)", true},
      {"users may add folders", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x4;;;BU)", true},
      {"everyone may write", L"O:BAD:P(A;OICI;FA;;;WD)", true},
      {"authenticated users, generic write", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GW;;;AU)", true},
      {"users may change the list", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;BU)", true},
      {"for what is made inside only", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", false},
      {"a denial of users", L"O:BAD:P(D;;FA;;;BU)(A;OICI;FA;;;BA)", false},
      {"owned by a user", L"O:BUD:P(A;OICI;FA;;;BA)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd,
                                                                     nullptr));
    EXPECT_EQ(OthersMayCreateUnder(sd), c.others);
    LocalFree(sd);
  }
  // No list at all lets everyone in.
  SECURITY_DESCRIPTOR open;
  PSID administrators = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"BA", &administrators));
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorOwner(&open, administrators, FALSE) &&
              SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_TRUE(OthersMayCreateUnder(&open));
  // A conditional grant to the administrators themselves: nobody here can
  // judge its condition, so it counts as a grant to anyone.
  std::vector<DWORD> acl(64);
  const auto list = reinterpret_cast<PACL>(acl.data());
  ASSERT_TRUE(InitializeAcl(list, static_cast<DWORD>(acl.size() * sizeof(DWORD)), ACL_REVISION));
  std::vector<BYTE> ace(offsetof(ACCESS_ALLOWED_CALLBACK_ACE, SidStart) +
                        GetLengthSid(administrators));
  auto* conditional = reinterpret_cast<ACCESS_ALLOWED_CALLBACK_ACE*>(ace.data());
  conditional->Header = {ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, static_cast<WORD>(ace.size())};
  conditional->Mask = FILE_ADD_FILE;
  ASSERT_TRUE(CopySid(GetLengthSid(administrators), &conditional->SidStart, administrators));
  ASSERT_TRUE(AddAce(list, ACL_REVISION, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())));
  SECURITY_DESCRIPTOR guarded;
  ASSERT_TRUE(InitializeSecurityDescriptor(&guarded, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorOwner(&guarded, administrators, FALSE) &&
              SetSecurityDescriptorDacl(&guarded, TRUE, list, FALSE));
  EXPECT_TRUE(OthersMayCreateUnder(&guarded));
  LocalFree(administrators);
}

// The staged files are held with their folders while the step reads them:
// nobody removes or changes them meanwhile (nor, so, empties the staging
// folder to make it a junction). One that is missing is left to the step's
// reading, which tells.
TEST(HoldStagingFolder, HoldsBothStagedFilesUntilTheStepEnds) {
  const TempDir dir;
  const StagedRelease staged{dir / "pimzu.exe.staged", dir / "pimzu.exe.staged.minisig"};
  test::WriteFile(staged.file, "release");
  EXPECT_TRUE(HoldStagingFolder(staged)) << "no signature";
  test::WriteFile(staged.signature, "signature");
  {
    const auto held = HoldStagingFolder(staged);
    ASSERT_TRUE(held);
    for (const std::string& file : {staged.file, staged.signature}) {
      SCOPED_TRACE(file);
      EXPECT_FALSE(DeleteFileW(Wide(file).c_str()));
      EXPECT_FALSE(UniqueHandle(CreateFileW(Wide(file).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr))
                       .ok());
    }
    EXPECT_EQ(test::ReadFile(staged.file), "release") << "the step reads it all the same";
  }
  EXPECT_TRUE(DeleteFileW(Wide(staged.file).c_str())) << "let go with the step";
}

// A folder of the user's own, as the tests make them, is refused by its list.
TEST(HoldApplyFolder, AFolderOfTheUsersOwnIsRefused) {
  const TempDir dir;
  std::filesystem::create_directory(PathOf(dir / "mine"));
  EXPECT_FALSE(HoldApplyFolder(dir / "mine" + "\\", {}));
}

}  // namespace
}  // namespace pimzu
