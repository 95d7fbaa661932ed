#include "update/Elevation.h"

#include <gtest/gtest.h>

namespace pimzu {
namespace {

// The apply step's command line names the staged release and nothing else:
// the copy it replaces is always the one beside the updater, and the staged
// files are those of a staging folder, on a drive, in a plain path that no
// share, device or pipe can stand behind.
TEST(ApplyRequestOf, OnlyTheStagedFileAndItsSignature) {
  const std::string staged = R"(C:\Users\李 雷\AppData\Local\pimzu_l\staging\pimzu.exe.staged)";
  const auto request = [](const std::string& file) {
    return std::vector<std::string>{kApplyArgument, file, file + ".minisig"};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool taken;
  };
  const Case cases[] = {
      {"the staged release", request(staged), true},
      {"letter case aside", request(R"(d:\Profiles\x\PIMZU_L\Staging\pimzu.EXE.staged)"), true},
      {"a target besides",
       {kApplyArgument, staged, staged + ".minisig", "C:\\Windows\\notepad.exe"},
       false},
      {"no signature", {kApplyArgument, staged}, false},
      {"a signature elsewhere", {kApplyArgument, staged, "C:\\x.minisig"}, false},
      {"an empty path", {kApplyArgument, "", ".minisig"}, false},
      {"another file", request(R"(C:\Users\x\pimzu_l\staging\other.exe)"), false},
      {"not in a staging folder", request(R"(C:\Users\x\Temp\pimzu.exe.staged)"), false},
      {"a share", request(R"(\\host\share\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"a device path", request(R"(\\?\C:\x\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"a pipe", request(R"(\\.\pipe\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"relative", request(R"(x\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"drive-relative", request(R"(C:x\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"forward slashes", request(R"(C:/x/pimzu_l/staging/pimzu.exe.staged)"), false},
      {"a climb", request(R"(C:\x\..\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"a doubled separator", request(R"(C:\x\\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"a device name", request(R"(C:\CON\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"a device name with an extension",
       request(R"(C:\x\com1.txt\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"a stream", request(R"(C:\x\pimzu_l\staging\pimzu.exe.staged:alt)"), false},
      {"a trailing dot", request(R"(C:\x.\pimzu_l\staging\pimzu.exe.staged)"), false},
      {"a user's document", {"C:\\My Files\\x.doc"}, false},
      {"the word elsewhere", {"x", kApplyArgument, staged, staged + ".minisig"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto taken = ApplyRequestOf(c.args);
    ASSERT_EQ(taken.has_value(), c.taken);
    if (taken) {
      EXPECT_EQ(taken->file, c.args[1]);
      EXPECT_EQ(taken->signature, c.args[2]);
    }
  }
  EXPECT_TRUE(AsksToApply({kApplyArgument, "anything"}));
  EXPECT_FALSE(AsksToApply({"x", kApplyArgument}));
}

// The apply step works in its folder only as the system reached it: a link
// or junction on the way, or a share, leads elsewhere than the path it was
// started by.
TEST(ReachedAsStarted, OnlyTheFolderItself) {
  struct Case {
    const char* final;
    const char* folder;
    bool same;
  };
  const Case cases[] = {
      {R"(\\?\C:\Program Files\pimzu)", R"(C:\Program Files\pimzu\)", true},
      {R"(\\?\C:\PROGRAM FILES\Pimzu)", R"(c:\program files\pimzu\)", true},
      {R"(C:\Program Files\pimzu\)", R"(C:\Program Files\pimzu)", true},
      {R"(\\?\C:\Users\me\evil)", R"(C:\Users\me\link\)", false},
      {R"(\\?\C:\Program Files\pimzu)", R"(C:\Users\me\link\)", false},
      {R"(\\?\UNC\host\share\pimzu)", R"(\\host\share\pimzu\)", false},
      {R"(\\?\C:\Program Files\pimzu2)", R"(C:\Program Files\pimzu\)", false},
      {"", R"(C:\Program Files\pimzu\)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.final);
    EXPECT_EQ(ReachedAsStarted(c.final, c.folder), c.same) << c.folder;
  }
}

}  // namespace
}  // namespace pimzu
