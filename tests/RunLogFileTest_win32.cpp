#include "base/RunLog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/WinText_win32.h"
#include "fixtures/RunLogLines.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using test::LinesOf;
using test::TextsOf;

using test::FileExists;
using test::PathOf;
using test::ReadFile;
using test::TempDir;
using test::Utf8Of;
using test::WriteFile;

std::optional<std::string> Variable(const wchar_t* name) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  return Utf8(std::wstring_view(buffer.data(), n));
}

// An environment variable set or unset for the test, then put back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const char* value) : name_(name), was_(Variable(name)) {
    SetEnvironmentVariableW(name, value ? Wide(value).c_str() : nullptr);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, was_ ? Wide(*was_).c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::string> was_;
};

// Each test's log is closed before its folder goes: an open file keeps it.
class RunLog : public testing::Test {
 protected:
  void TearDown() override { OpenRunLog(""); }
  TempDir dir;
};

// Folders named in UTF-8, made where missing; lines written as UTF-8 bytes.
TEST_F(RunLog, EachRunAppendsToTheLogInFoldersItMakes) {
  const std::string path = dir / "журнал\\pimzu_l\\pimzu_l.log";
  OpenRunLog(path);
  LogLine("HEAD http://host/swi/pimzu/pimzu.exe: 200, 0 bytes, 35 ms");
  LogLine("übergeben: 更新");
  OpenRunLog(path);
  LogLine("the second run");

  EXPECT_EQ(TextsOf(path),
            (std::vector<std::string>{"HEAD http://host/swi/pimzu/pimzu.exe: 200, 0 bytes, 35 ms",
                                      "übergeben: 更新", "the second run"}));
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.find('\r'), std::string::npos) << "lines end in \\n alone";
  EXPECT_EQ(bytes.back(), '\n');

  // Another log replaces the first: nothing more goes to that.
  const std::string other = dir / "other.log";
  OpenRunLog(other);
  LogLine("elsewhere");
  EXPECT_EQ(TextsOf(other), std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(TextsOf(path).size(), 3u);
}

TEST_F(RunLog, RotatesWhenARunFindsItFull) {
  const std::string path = dir / "pimzu_l.log";
  const std::string older = path + ".1";
  WriteFile(older, "the oldest lines\n");
  WriteFile(path, std::string(99, 'x'));

  // Below the limit: appended to, however far this run takes it past.
  OpenRunLog(path, 100);
  for (int i = 0; i < 5; ++i) LogLine("within the run");
  EXPECT_EQ(ReadFile(older), "the oldest lines\n");
  const std::string full = ReadFile(path);
  EXPECT_EQ(full.substr(0, 99), std::string(99, 'x'));
  EXPECT_EQ(TextsOf(path).size(), 5u);

  // At the limit: the next run starts a new log, the full one replaces the
  // older, even while another run still has the full one open.
  const HANDLE otherRun = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(otherRun, INVALID_HANDLE_VALUE);
  OpenRunLog(path, 100);
  LogLine("the next run");
  CloseHandle(otherRun);
  EXPECT_EQ(ReadFile(older), full);
  EXPECT_EQ(TextsOf(path), std::vector<std::string>{"the next run"});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir.path()))) {
    names.push_back(Utf8Of(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pimzu_l.log", "pimzu_l.log.1"}));
}

// Nothing is made, and nothing goes to the log an earlier call opened.
TEST_F(RunLog, SkipsALogThatCannotBeHad) {
  WriteFile(dir / "a file", "");
  std::filesystem::create_directory(PathOf(dir / "a folder"));
  const std::string paths[] = {
      "",
      dir / "a file\\pimzu_l\\pimzu_l.log",
      dir / "a folder",
      "NUL",
  };
  const std::string earlier = dir / "earlier.log";
  for (const std::string& path : paths) {
    OpenRunLog(earlier);
    OpenRunLog(path, 0);
    LogLine("lost");
    EXPECT_FALSE(FileExists(path + ".1")) << path << ": moved aside";
  }
  EXPECT_EQ(ReadFile(earlier), "");
  EXPECT_FALSE(FileExists(dir / "a file\\pimzu_l"));
  EXPECT_TRUE(std::filesystem::is_directory(PathOf(dir / "a folder")));
}

// A link at the log's name is not followed, nor renamed when the run would
// rotate the log.
TEST_F(RunLog, NeverWritesThroughALinkAtItsName) {
  const std::string path = dir / "pimzu_l.log";
  const std::string target = dir / "target";
  WriteFile(target, "not the log's\n");
  const bool made = CreateSymbolicLinkW(Wide(path).c_str(), Wide(target).c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Wine's says it made the link, and makes none.
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no link can be made here";
  }
  OpenRunLog(path, 1);
  LogLine("through the link");
  EXPECT_EQ(ReadFile(target), "not the log's\n");
  EXPECT_FALSE(FileExists(path + ".1"));
}

TEST_F(RunLog, DefaultPathFollowsLocalAppData) {
  const std::optional<std::string> system = Variable(L"LOCALAPPDATA");
  ASSERT_TRUE(system) << "LOCALAPPDATA is set for every user";
  const std::string systemLog = *system + "\\pimzu_l\\pimzu_l.log";
  const std::string local = dir / "Local";
  const std::string localSlash = local + "\\";
  const struct {
    const char* value;
    std::string path;
  } cases[] = {
      {local.c_str(), local + "\\pimzu_l\\pimzu_l.log"},
      {localSlash.c_str(), local + "\\pimzu_l\\pimzu_l.log"},
      {"\\\\server\\share\\Local", "\\\\server\\share\\Local\\pimzu_l\\pimzu_l.log"},
      // The system's own folder, which the variable names unless changed.
      {nullptr, systemLog},
      {"", systemLog},
      {"Local", systemLog},
      {"\\Local", systemLog},
  };
  for (const auto& c : cases) {
    const ScopedVariable variable(L"LOCALAPPDATA", c.value);
    EXPECT_EQ(DefaultRunLogPath(), c.path) << "LOCALAPPDATA=" << (c.value ? c.value : "(unset)");
  }

  const ScopedVariable variable(L"LOCALAPPDATA", local.c_str());
  OpenRunLog(DefaultRunLogPath());
  LogLine("in its own folder");
  EXPECT_EQ(TextsOf(local + "\\pimzu_l\\pimzu_l.log"),
            std::vector<std::string>{"in its own folder"});
}

}  // namespace
}  // namespace pimzu
