// The built launcher run as a user runs it on Windows: copied into an install
// folder, started with an argument, against the update server its settings
// name; its windows are read and worked from this process as a user works them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/RunLog.h"
#include "base/WinText_win32.h"
#include "fixtures/MinisignSigner.h"
#include "fixtures/Release.h"
#include "fixtures/RunningCopy_win32.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TlsFront.h"
#include "fixtures/WinWindows_win32.h"
#include "launcher/CommandLineU.h"
#include "ui/DownloadWindow_win32.h"
#include "update/Elevation.h"
#include "update/FileMTimeU.h"

namespace pimzu::test {
namespace {

constexpr char kExePath[] = "/swi/pimzu/pimzu.exe";
constexpr time_t kServerSeconds = 1700000000;
constexpr char kKeptOld[] = "更新失败，使用旧版程序";
const auto kServerTicks = Ticks(*FromTimespec({kServerSeconds, 0}));

FileTime MTimeOf(const std::string& path) {
  FileTime t{};
  GetFileMTime(path, t);
  return t;
}

// A window station of its own with a desktop, which nobody sees: where the
// windows of a service, of a task run while nobody is logged on, or of a
// remote shell are made.
class UnseenDesktop {
 public:
  UnseenDesktop() : name_(L"pimzu_unseen_" + std::to_wstring(GetCurrentProcessId())) {
    HWINSTA ours = GetProcessWindowStation();
    station_ = CreateWindowStationW(name_.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
    // A desktop is made on the process's own window station.
    if (station_ && SetProcessWindowStation(station_)) {
      desktop_ = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
      SetProcessWindowStation(ours);
    }
  }
  ~UnseenDesktop() {
    if (desktop_) CloseDesktop(desktop_);
    if (station_) CloseWindowStation(station_);
  }
  UnseenDesktop(const UnseenDesktop&) = delete;
  UnseenDesktop& operator=(const UnseenDesktop&) = delete;

  bool made() const { return desktop_ != nullptr; }
  std::wstring name() const { return name_ + L"\\Default"; }

 private:
  std::wstring name_;
  HWINSTA station_ = nullptr;
  HDESK desktop_ = nullptr;
};

// Where a run is started from other than a user's own desktop.
struct Surroundings {
  std::wstring desktop;    // station\desktop; empty for ours
  std::string stderrPath;  // empty for none
};

// The launcher as a process, started in another folder than its own.
class LauncherRun {
 public:
  LauncherRun(const std::string& exe, const std::string& argument, const Surroundings& around = {})
      : LauncherRun(
            exe, argument.empty() ? std::vector<std::string>{} : std::vector<std::string>{argument},
            around) {}
  LauncherRun(const std::string& exe, const std::vector<std::string>& arguments,
              const Surroundings& around = {}) {
    std::wstring line = L"\"" + Wide(exe) + L"\"";
    for (const std::string& argument : arguments) line += L" " + Wide(QuoteArgument(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring desktop = around.desktop;
    if (!desktop.empty()) startup.lpDesktop = desktop.data();
    HANDLE err = INVALID_HANDLE_VALUE;
    if (!around.stderrPath.empty()) {
      SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
      err = CreateFileW(Wide(around.stderrPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdError = err;
    }
    const std::wstring elsewhere = Wide(Utf8Of(std::filesystem::temp_directory_path()));
    if (!CreateProcessW(Wide(exe).c_str(), line.data(), nullptr, nullptr,
                        err != INVALID_HANDLE_VALUE, 0, nullptr, elsewhere.c_str(), &startup,
                        &process_)) {
      ADD_FAILURE() << "cannot start " << exe << ": error " << GetLastError();
    }
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  }
  ~LauncherRun() {
    if (!process_.hProcess) return;
    if (!Wait(std::chrono::milliseconds(0))) TerminateProcess(process_.hProcess, 99);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  DWORD id() const { return process_.dwProcessId; }
  // The exit code, or nothing while it still runs when the limit passes.
  std::optional<DWORD> Wait(std::chrono::milliseconds limit) const {
    if (!process_.hProcess ||
        WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  // What the system sends to be rid of a program (taskkill without /F).
  bool AskToEnd() const {
    HWND end = EndWindowOf(id());
    return end && PostMessageW(end, WM_CLOSE, 0, 0);
  }

 private:
  PROCESS_INFORMATION process_{};
};

// A user at the launcher's windows, from a thread of this process: reads each
// message box and presses its button (unless told to leave them up), and
// hands the download dialog to its handler every few milliseconds.
class RemoteUser {
 public:
  RemoteUser(const LauncherRun& run, std::function<void(HWND)> onDialog = {},
             bool answerBoxes = true)
      : id_(run.id()),
        onDialog_(std::move(onDialog)),
        answerBoxes_(answerBoxes),
        thread_([this] { Watch(); }) {}
  ~RemoteUser() {
    stop_ = true;
    thread_.join();
  }
  RemoteUser(const RemoteUser&) = delete;
  RemoteUser& operator=(const RemoteUser&) = delete;

  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& box : boxes_) out.push_back(box.text);
    return out;
  }
  std::vector<SeenBox> boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  bool sawDialog() const { return sawDialog_; }

 private:
  void Watch() {
    std::vector<HWND> handled;
    while (!stop_) {
      // A box that is gone may give its handle to the next one.
      std::erase_if(handled, [](HWND window) { return !IsWindow(window); });
      for (HWND window : VisibleDialogsOfProcess(id_)) {
        if (IsDownloadDialog(window)) {
          sawDialog_ = true;
          if (onDialog_) onDialog_(window);
          continue;
        }
        if (std::find(handled.begin(), handled.end(), window) != handled.end()) continue;
        // Seen from another process, a box may show before its text is in it.
        const SeenBox box = ReadBox(window);
        if (box.text.empty()) continue;
        handled.push_back(window);
        {
          std::lock_guard lock(mutex_);
          boxes_.push_back(box);
        }
        if (answerBoxes_) PressBoxButton(window);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const DWORD id_;
  const std::function<void(HWND)> onDialog_;
  const bool answerBoxes_;
  std::mutex mutex_;
  std::vector<SeenBox> boxes_;
  std::atomic<bool> sawDialog_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The cancel button, clicked once the body has begun.
void CancelOnceDownloading(HWND dialog) {
  if (TextOf(GetDlgItem(dialog, kStateLblId)).rfind("已下载", 0) != 0) return;
  HWND cancel = GetDlgItem(dialog, kCancelBtnId);
  if (IsWindowEnabled(cancel)) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kCancelBtnId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(cancel));
  }
}

// The launcher under test: this build's, or the same launcher built for
// another processor that PIMZU_TEST_E2E_LAUNCHER names (the 32-bit one, run
// by scripts/test where a 32-bit program can run).
std::string TheLauncher() {
  const char* other = std::getenv("PIMZU_TEST_E2E_LAUNCHER");
  return other && *other ? other : PIMZU_E2E_LAUNCHER;
}

class LauncherProcessTest : public ::testing::Test {
 protected:
  ScriptedServer server{PIMZU_E2E_PORT};
  TempDir dir;
  std::string launcher = dir / "pimzu_l.exe";
  std::string target = dir / "pimzu.exe";
  std::string program = ReadFile(PIMZU_RECORD_TARGET);
  std::string oldCopy = program + "\nthe old copy\n";
  MinisignKey key = ReadSecretKeyFile(PIMZU_E2E_SECRET_KEY);

  void SetUp() override {
    std::filesystem::copy_file(TheLauncher(), PathOf(launcher));
    server.Route("GET", "/probe.txt", Script().Send(HttpResponse(200, {}, "pimzu-probe-ok\n")));
    Publish(server, kExePath, program, kServerSeconds, SignData(key, program));
  }
  void PutOldCopy() const {
    WriteFile(target, oldCopy);
    std::filesystem::remove(PathOf(target + ".record"));
  }
  // The arguments the started program got, or nothing when none started.
  std::optional<std::vector<std::string>> Started(
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    if (!WaitForFile(target + ".record", limit)) return std::nullopt;
    const auto lines = StartRecordOf(target);
    return std::vector<std::string>(lines.begin() + 2, lines.end());
  }
  bool NothingStarted() const { return !Started(kProgramStartLimit); }
  std::string FolderOfTheStartedProgram() const { return StartRecordOf(target).at(0); }
};

// Signed as a publisher signs it (here with a certificate made for the tests),
// the launcher runs as the unsigned one does.
TEST_F(LauncherProcessTest, ASignedLauncherInstallsAndStartsTheProgram) {
  std::filesystem::copy_file(PIMZU_E2E_SIGNED_LAUNCHER, PathOf(launcher),
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_NE(ReadFile(launcher), ReadFile(PIMZU_E2E_LAUNCHER)) << "a copy that carries a signature";
  LauncherRun run(launcher, "signed");
  RemoteUser user(run);
  ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
  EXPECT_EQ(Started(), std::vector<std::string>{"signed"});
  EXPECT_EQ(ReadFile(target), program);
  EXPECT_TRUE(user.boxes().empty());
}

TEST_F(LauncherProcessTest, InstallsStartsAndUpdatesTheProgram) {
  {
    SCOPED_TRACE("first install");
    LauncherRun run(launcher, "C:\\My Files\\文档 1.txt");
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(Started(), std::vector<std::string>{"C:\\My Files\\文档 1.txt"});
    EXPECT_EQ(PathOf(FolderOfTheStartedProgram()), PathOf(dir.path()));
    EXPECT_EQ(ReadFile(target), program);
    EXPECT_EQ(Ticks(MTimeOf(target)), kServerTicks);
    EXPECT_TRUE(user.sawDialog());
    EXPECT_TRUE(user.boxes().empty());
  }
  std::filesystem::remove(PathOf(target + ".record"));
  {
    SCOPED_TRACE("a current copy");
    LauncherRun run(launcher, "");
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(Started(), std::vector<std::string>{});
    EXPECT_EQ(GetsOf(server, kExePath), 1u) << "a current copy is not downloaded again";
    EXPECT_FALSE(user.sawDialog());
  }
  std::filesystem::remove(PathOf(target + ".record"));
  {
    SCOPED_TRACE("a new version published");
    const std::string next = program + "\nversion 2\n";
    Publish(server, kExePath, next, kServerSeconds + 3600, SignData(key, next));
    LauncherRun run(launcher, "x");
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(Started(), std::vector<std::string>{"x"});
    EXPECT_EQ(ReadFile(target), next);
    EXPECT_EQ(GetsOf(server, kExePath), 2u);
    EXPECT_TRUE(user.boxes().empty());
  }
}

// Over https: probe, modification time, signature and download each in TLS
// through SChannel; the probe's server shows a certificate the system trusts,
// the update server must show one of the publisher's pinned authority. One
// the system would trust is not enough there: the old copy starts.
TEST_F(LauncherProcessTest, OverHttpsTheWholeRunWorksAndTheUpdateServerMustShowThePinnedAuthority) {
  TrustTestAuthority();
  const std::string tlsLauncher = dir / "pimzu_l_tls.exe";
  std::filesystem::copy_file(PIMZU_E2E_TLS_LAUNCHER, PathOf(tlsLauncher));
  TlsFront probe(PIMZU_E2E_PORT, "port=" + std::to_string(PIMZU_E2E_TLS_PROBE_PORT));
  {
    SCOPED_TRACE("the pinned authority's certificate");
    TlsFront update(PIMZU_E2E_PORT, "cert=other port=" + std::to_string(PIMZU_E2E_TLS_UPDATE_PORT));
    LauncherRun run(tlsLauncher, "over https");
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(Started(), std::vector<std::string>{"over https"});
    EXPECT_EQ(ReadFile(target), program);
    EXPECT_TRUE(user.sawDialog());
    EXPECT_TRUE(user.boxes().empty());
    EXPECT_TRUE(IsOneUpdateRun(server.Requests(), kExePath,
                               "localhost:" + std::to_string(PIMZU_E2E_TLS_UPDATE_PORT)));
  }
  {
    SCOPED_TRACE("a certificate the system trusts");
    PutOldCopy();
    TlsFront update(PIMZU_E2E_PORT, "port=" + std::to_string(PIMZU_E2E_TLS_UPDATE_PORT));
    LauncherRun run(tlsLauncher, "refused", {.desktop = L"", .stderrPath = dir / "stderr"});
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(Started(), std::vector<std::string>{"refused"});
    EXPECT_EQ(ReadFile(target), oldCopy);
    EXPECT_EQ(user.texts(), std::vector<std::string>{kKeptOld});
    const std::string err = ReadFile(dir / "stderr");
    EXPECT_NE(err.find("TLS with localhost failed"), std::string::npos) << err;
    EXPECT_EQ(server.Requests().size(), 5u) << "only the second probe reached the server";
  }
}

// Where the user may not write the program's folder (the test launcher takes
// a marker beside it for that: wine heeds no access list), the release is
// staged in the user's own folder and put in place by the updater itself, run
// once more through the shell's "runas" as a second process; the program is
// started by the first one.
TEST_F(LauncherProcessTest, AFolderTheUserMayNotWriteIsUpdatedByTheElevatedStep) {
  WriteFile(dir / "unwritable-for-test", "");
  PutOldCopy();
  const std::string log = DefaultRunLogPath();
  const std::string staging = log.substr(0, log.rfind('\\')) + "\\staging\\";
  const size_t logged = FileExists(log) ? ReadFile(log).size() : 0;
  LauncherRun run(launcher, "per machine");
  RemoteUser user(run);
  ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
  EXPECT_EQ(Started(), std::vector<std::string>{"per machine"});
  EXPECT_EQ(ReadFile(target), program);
  EXPECT_EQ(Ticks(MTimeOf(target)), kServerTicks);
  EXPECT_TRUE(FileExists(target + ".minisig"));
  EXPECT_TRUE(user.sawDialog());
  EXPECT_TRUE(user.boxes().empty());
  EXPECT_FALSE(FileExists(staging + "pimzu.exe.staged"));
  EXPECT_FALSE(FileExists(staging + "pimzu.exe.staged.minisig"));
  const std::string lines = ReadFile(log).substr(logged);
  for (const std::string& line :
       {"staging in " + staging,
        std::string("the elevated step ended with exit code 0: the new copy is in place"),
        std::string("installed the new copy through the elevated step")}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  }
  EXPECT_EQ(lines.find("apply step"), std::string::npos) << "the elevated step keeps no log";
}

// The elevated step runs as whoever elevated, with an environment the user
// handed it: it makes nothing in the folders that environment names (the run
// log's among them), whatever it is given; and a request of any other form
// than the staging folder's own ends it at once, doing nothing.
TEST_F(LauncherProcessTest, TheElevatedStepMakesNothingInTheUsersFolders) {
  // The program's folder as the step wants it (the marker stands in for its
  // access list), so that the step gets to the staged files.
  WriteFile(dir / "unwritable-for-test", "");
  PutOldCopy();
  const TempDir userFolder;
  const std::string staged = userFolder / "pimzu_l\\staging\\pimzu.exe.staged";
  std::filesystem::create_directories(PathOf(userFolder / "pimzu_l\\staging"));
  struct Case {
    const char* name;
    std::vector<std::string> request;
    DWORD code;
  };
  const Case cases[] = {
      // It runs as far as the staged signature, which is not there.
      {"the staging folder's own files",
       {kApplyArgument, staged, staged + ".minisig"},
       static_cast<DWORD>(kApplyRefused)},
      {"another file",
       {kApplyArgument, userFolder / "x.exe", userFolder / "x.exe.minisig"},
       static_cast<DWORD>(kApplyNotHere)},
      {"a target besides",
       {kApplyArgument, staged, staged + ".minisig", target},
       static_cast<DWORD>(kApplyNotHere)},
  };
  ASSERT_TRUE(ApplyRequestOf(cases[0].request)) << "a request the step takes, so that it runs";
  wchar_t saved[32768];
  const DWORD savedLength = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, 32768);
  SetEnvironmentVariableW(L"LOCALAPPDATA", Wide(userFolder.path()).c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRun run(launcher, c.request);
    EXPECT_EQ(run.Wait(std::chrono::seconds(60)), std::optional<DWORD>(c.code));
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", savedLength ? saved : nullptr);
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(PathOf(userFolder.path()))) {
    EXPECT_TRUE(entry.is_directory()) << "made by the step: " << entry.path();
  }
  EXPECT_EQ(ReadFile(target), oldCopy);
  EXPECT_TRUE(NothingStarted());
}

// A DLL put beside the updater under the name of a system DLL that is not one
// of the system's known DLLs is never loaded, even where the loader would
// take a DLL beside the program before its own (wine told to, as Windows
// does): the updater takes those from the system's folder alone, whatever
// the mode it runs in, since none of them is imported.
TEST_F(LauncherProcessTest, ADllPutBesideTheUpdaterIsNotLoaded) {
  const std::vector<std::string> names = {"winhttp.dll", "secur32.dll", "crypt32.dll"};
  for (const std::string& name : names) {
    std::filesystem::copy_file(PIMZU_PLANTED_DLL, PathOf(dir / name));
  }
  // Under https, so that the TLS and certificate libraries are used too.
  TrustTestAuthority();
  const std::string tlsLauncher = dir / "pimzu_l.exe";
  std::filesystem::copy_file(PIMZU_E2E_TLS_LAUNCHER, PathOf(tlsLauncher),
                             std::filesystem::copy_options::overwrite_existing);
  TlsFront probe(PIMZU_E2E_PORT, "port=" + std::to_string(PIMZU_E2E_TLS_PROBE_PORT));
  TlsFront update(PIMZU_E2E_PORT, "cert=other port=" + std::to_string(PIMZU_E2E_TLS_UPDATE_PORT));
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"winhttp,secur32,crypt32=n,b");
  std::optional<DWORD> code;
  {
    LauncherRun run(tlsLauncher, "planted");
    RemoteUser user(run);
    code = run.Wait(std::chrono::seconds(60));
  }
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", nullptr);
  EXPECT_EQ(code, std::optional<DWORD>(0u));
  EXPECT_EQ(Started(), std::vector<std::string>{"planted"});
  EXPECT_EQ(ReadFile(target), program) << "the update went through https";
  // Named as the loader named the DLL, in whatever letter case.
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir.path()))) {
    EXPECT_NE(entry.path().extension(), ".loaded") << entry.path();
  }
}

// Whatever stops an update, the old copy stays as it was and starts.
TEST_F(LauncherProcessTest, AnUpdateThatFailsStartsTheOldCopyUnchanged) {
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> serve;
    std::function<void(HWND)> onDialog;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"cancelled",
       [](ScriptedServer& s) {
         s.Route("GET", kExePath,
                 Script().Send(HttpResponse(200, {{"Content-Length", "100000"}}) + "part").Hold());
       },
       CancelOnceDownloading,
       {kKeptOld}},
      {"a download cut short",
       [](ScriptedServer& s) {
         s.Route("GET", kExePath,
                 Script().Send(HttpResponse(200, {{"Content-Length", "100000"}}) + "part"));
       },
       {},
       {"下载失败！", kKeptOld}},
      {"a bad signature",
       [this](ScriptedServer& s) {
         Publish(s, kExePath, program, kServerSeconds, SignData(key, program + "!"));
       },
       {},
       {"下载的更新文件未通过签名校验，已放弃更新", kKeptOld}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(server, kExePath, program, kServerSeconds, SignData(key, program));
    c.serve(server);
    PutOldCopy();
    LauncherRun run(launcher, "a b");
    RemoteUser user(run, c.onDialog);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(Started(), std::vector<std::string>{"a b"});
    EXPECT_EQ(ReadFile(target), oldCopy);
    EXPECT_EQ(user.texts(), c.texts);
    EXPECT_TRUE(user.sawDialog());
  }
}

// A download the server cuts keeps its bytes; the next run asks for the rest
// and installs the whole, and the run log says what was kept, asked for and
// sent.
TEST_F(LauncherProcessTest, AnInterruptedDownloadGoesOnInTheNextRun) {
  const size_t cut = program.size() * 6 / 10;
  const std::string log = DefaultRunLogPath();
  const size_t logged = FileExists(log) ? ReadFile(log).size() : 0;
  PutOldCopy();
  server.Route(
      "GET", kExePath,
      Script().Send(HttpResponse(200, {{"Content-Length", std::to_string(program.size())}}) +
                    program.substr(0, cut)));
  {
    LauncherRun run(launcher, "first");
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(user.texts(), (std::vector<std::string>{"下载失败！", kKeptOld}));
  }
  EXPECT_EQ(ReadFile(target), oldCopy);
  EXPECT_EQ(ReadFile(dir / "downtemp.part"), program.substr(0, cut));
  server.Route("GET", kExePath, Script().Send(RestOfAnswer(program, cut)));
  {
    LauncherRun run(launcher, "second");
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_TRUE(user.texts().empty());
  }
  EXPECT_EQ(ReadFile(target), program);
  EXPECT_FALSE(FileExists(dir / "downtemp.part"));
  const auto gets = [&] {
    std::vector<std::string> out;
    for (const std::string& r : server.Requests()) {
      if (r.starts_with(std::string("GET ") + kExePath + " ")) out.push_back(r);
    }
    return out;
  }();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_NE(gets[1].find("\r\nRange: bytes=" + std::to_string(cut) + "-\r\nIf-Range: "),
            std::string::npos)
      << gets[1];
  const std::string written = ReadFile(log).substr(logged);
  for (const std::string& line :
       {"kept " + std::to_string(cut) + " of " + std::to_string(program.size()) +
            " bytes of the release for a later run",
        "kept from an earlier run: " + std::to_string(cut) + " of " +
            std::to_string(program.size()) + " bytes of this release",
        std::string("206 Partial Content"), std::string("installed the new copy")}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  }
}

// The copy the user has open cannot be replaced: the user is told, and the
// verified download waits for the next run, which installs it.
TEST_F(LauncherProcessTest, ARunningCopyIsNotReplacedUntilItEnds) {
  {
    const RunningCopy running(target);
    ASSERT_TRUE(running.started());
    std::filesystem::remove(PathOf(target + ".record"));
    LauncherRun run(launcher, "y");
    RemoteUser user(run);
    ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
    EXPECT_EQ(user.texts(),
              std::vector<std::string>({"本地文件占用中因此无法更新，请退出程序后再试", kKeptOld}));
    EXPECT_EQ(Started(), std::vector<std::string>{"y"})
        << "a second copy starts, as the user asked";
  }
  EXPECT_NE(Ticks(MTimeOf(target)), kServerTicks) << "the old copy is as it was";
  std::filesystem::remove(PathOf(target + ".record"));
  LauncherRun run(launcher, "z");
  RemoteUser user(run);
  ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u);
  EXPECT_EQ(Started(), std::vector<std::string>{"z"});
  EXPECT_EQ(Ticks(MTimeOf(target)), kServerTicks);
  EXPECT_TRUE(user.boxes().empty());
}

// Where nobody would see a window, the run goes on as if each box had been
// dismissed and the download cancelled: no update (the download, on its way
// with the signature, is ended with its file), the old copy starts, and
// standard error says why.
TEST_F(LauncherProcessTest, OnADesktopNobodySeesTheOldCopyStartsUnchanged) {
  PutOldCopy();
  const UnseenDesktop unseen;
  ASSERT_TRUE(unseen.made()) << "error " << GetLastError();
  LauncherRun run(launcher, "x", {unseen.name(), dir / "stderr"});
  ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0u) << "a box nobody sees waits for ever";
  EXPECT_EQ(Started(), std::vector<std::string>{"x"});
  EXPECT_EQ(ReadFile(target), oldCopy);
  EXPECT_LE(GetsOf(server, kExePath), 1u);
  EXPECT_FALSE(FileExists(dir / "downtemp.tmp"));
  const std::string err = ReadFile(dir / "stderr");
  EXPECT_NE(err.find("no window can be shown"), std::string::npos) << err;
  EXPECT_NE(err.find(kKeptOld), std::string::npos) << err;
}

// Told to end (by logoff, shutdown or taskkill), the run ends at once, with
// exit code 0, and starts nothing, whatever it was waiting for.
TEST_F(LauncherProcessTest, ToldToEndTheRunEndsAndStartsNothing) {
  {
    SCOPED_TRACE("during the download");
    PutOldCopy();
    server.Route(
        "GET", kExePath,
        Script().Send(HttpResponse(200, {{"Content-Length", "1000000"}}) + "partial").Hold());
    LauncherRun run(launcher, "x");
    RemoteUser user(run);
    // Probe, HEAD, signature, then the download itself.
    ASSERT_TRUE(server.WaitForRequests(4, std::chrono::seconds(30)));
    ASSERT_TRUE(run.AskToEnd());
    EXPECT_EQ(run.Wait(std::chrono::seconds(10)), 0u);
    EXPECT_EQ(ReadFile(target), oldCopy);
    EXPECT_FALSE(FileExists(dir / "downtemp.tmp"));
    EXPECT_TRUE(NothingStarted());
    EXPECT_TRUE(user.boxes().empty());
  }
  {
    SCOPED_TRACE("while a message waits for the user");
    PutOldCopy();
    // No Last-Modified: "更新失败，使用旧版程序" waits for a user who never comes.
    server.Route("HEAD", kExePath, Script().Send(HttpResponse(200)));
    LauncherRun run(launcher, "x");
    RemoteUser user(run, {}, false);
    for (int i = 0; i < 3000 && user.texts().empty(); ++i) Sleep(10);
    EXPECT_EQ(user.texts(), std::vector<std::string>{kKeptOld});
    EXPECT_FALSE(run.Wait(std::chrono::milliseconds(300))) << "the message waits for the user";
    ASSERT_TRUE(run.AskToEnd());
    EXPECT_EQ(run.Wait(std::chrono::seconds(10)), 0u);
    EXPECT_TRUE(NothingStarted()) << "the old copy is not started after the end was asked for";
  }
}

}  // namespace
}  // namespace pimzu::test
