// Faults of the network, the disk and the process met by the built launcher, run
// as a user runs it. Whatever happens, pimzu.exe beside it stays whole: exactly
// the old copy or exactly the new one, and the launcher never hangs.
//
// A message box waits for a user who is not there. Where a fault leads the
// launcher to one ("下载失败！", "更新失败，使用旧版程序", "网络未连通!"), the test waits
// until the launcher is at rest (WaitUntilAtRest) and sends SIGTERM: the box then
// goes, nothing more is shown or started and the launcher exits 0. Paths that end
// in starting the program show no box: the launcher exits by itself there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/LauncherProcess.h"
#include "fixtures/MinisignSigner.h"
#include "fixtures/Release.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::Launcher;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

constexpr char kExePath[] = "/swi/pimzu/pimzu.exe";
constexpr char kMarker[] = "pimzu-probe-ok\n";
constexpr time_t kServerSeconds = 1700000000;
constexpr size_t kMiB = 1024 * 1024;
// Far above anything the launcher needs: only a hang reaches these.
constexpr auto kRunLimit = 30s;
constexpr auto kExitLimit = 10s;

bool WaitUntil(const std::function<bool()>& reached, std::chrono::milliseconds limit = kRunLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// Whether the process has a descriptor on a socket of the system's TCP tables.
bool HoldsTcpSocket(pid_t pid) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      inodes.insert(field);  // the tenth column
    }
  }
  std::error_code ec;
  const std::filesystem::directory_iterator end;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       it != end; it.increment(ec)) {
    const std::string link = std::filesystem::read_symlink(it->path(), ec).string();
    if (link.starts_with("socket:[") && inodes.contains(link.substr(8, link.size() - 9))) {
      return true;
    }
  }
  return false;
}

// Processor time the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After the name in parentheses: state and ten more fields, then utime and stime.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  long user = -1;
  long system = -1;
  fields >> user >> system;
  return user + system;
}

// The launcher has made `requests` requests in all and rests: still running, it
// holds no connection and for a moment uses little processor time (a download
// dialog behind a box may still move its busy bar). Without the network all it can
// do then is wait on a message box; the moment lets a request that would follow at
// once (a fault taken for a success) show.
bool WaitUntilAtRest(const ScriptedServer& server, Launcher& run, size_t requests) {
  constexpr auto kMoment = 300ms;
  const long busyTicks = sysconf(_SC_CLK_TCK) * kMoment.count() / 1000 / 3;
  if (!server.WaitForRequests(requests, kRunLimit)) return false;
  const auto end = std::chrono::steady_clock::now() + kRunLimit;
  while (std::chrono::steady_clock::now() < end) {
    const long before = CpuTicks(run.pid());
    std::this_thread::sleep_for(kMoment);
    if (!run.Running()) return false;
    if (!HoldsTcpSocket(run.pid()) && CpuTicks(run.pid()) - before < busyTicks) {
      return server.Requests().size() == requests;
    }
  }
  return false;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A gzip member that decodes to the probe's marker and then `zeros` zero bytes.
std::string GzipBomb(size_t zeros) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&zs, deflateEnd);
  std::string out;
  const auto feed = [&](const std::string& in, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      char buffer[64 * 1024];
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  feed(kMarker, Z_NO_FLUSH);
  const std::string block(kMiB, '\0');
  for (size_t done = 0; done < zeros; done += block.size()) feed(block, Z_NO_FLUSH);
  feed("", Z_FINISH);
  return out;
}

std::string HeadWithLength(size_t length) {
  return HttpResponse(200, {{"Content-Length", std::to_string(length)}});
}

class FaultTest : public ::testing::Test {
 protected:
  ScriptedServer server{PIMZU_E2E_PORT};
  TempDir dir;
  std::string launcher = dir / "pimzu_l";
  std::string target = dir / "pimzu.exe";
  std::string temp = dir / "downtemp.tmp";
  std::string program = test::ReadFile(PIMZU_RECORD_TARGET);
  test::MinisignKey key = test::ReadSecretKeyFile(PIMZU_E2E_SECRET_KEY);
  // Both copies are the recording program: what follows its end does not stop it running.
  std::string oldCopy = program + "\nthe old copy\n";
  std::string newCopy;

  void SetUp() override {
    std::filesystem::copy_file(PIMZU_E2E_LAUNCHER, launcher);
    server.Route("GET", "/probe.txt", Script().Send(HttpResponse(200, {}, kMarker)));
    PublishNewCopy(kMiB);
    PutOldCopy();
  }

  // A new copy `size` bytes long, published with its time and signature.
  void PublishNewCopy(size_t size) {
    newCopy = program;
    for (size_t i = 0; newCopy.size() < size; ++i) newCopy += static_cast<char>('a' + i % 26);
    test::Publish(server, kExePath, newCopy, kServerSeconds, test::SignData(key, newCopy));
  }

  // Executable, dated now, and put in place under another name first: the program
  // a killed run started may still be running from the file that is there.
  void PutOldCopy() {
    const std::string staged = target + ".staged";
    test::WriteFile(staged, oldCopy);
    chmod(staged.c_str(), 0755);
    std::filesystem::rename(staged, target);
  }

  std::string CopyState() const {
    if (!test::FileExists(target)) return "missing";
    const std::string bytes = test::ReadFile(target);
    if (bytes == oldCopy) return "old";
    if (bytes == newCopy) return "new";
    return "neither, " + std::to_string(bytes.size()) + " bytes";
  }

  bool Launched() const { return test::WaitForFile(target + ".record", test::kProgramStartLimit); }

  // For a launcher that waits on a message box after `requests` requests.
  void TerminateAtRest(Launcher& run, size_t requests) {
    ASSERT_TRUE(WaitUntilAtRest(server, run, requests))
        << server.Requests().size() << " requests, running: " << run.Running();
    ASSERT_TRUE(run.Signal(SIGTERM));
    EXPECT_EQ(run.Wait(kExitLimit), 0);
  }
};

// Probe, HEAD, signature, then the program itself.
constexpr size_t kUpToTheDownload = 4;

// How a download is cut off, given the whole new copy.
struct CutOff {
  const char* name;
  std::string (*sentBeforeTheReset)(const std::string& body);
};

void PrintTo(const CutOff& row, std::ostream* out) {
  *out << row.name;
}

class ResetInTheBody : public FaultTest, public ::testing::WithParamInterface<CutOff> {};

TEST_P(ResetInTheBody, KeepsTheOldCopyAndStartsNoNewOne) {
  server.Route("GET", kExePath,
               Script().Send(GetParam().sentBeforeTheReset(newCopy)).Pause(300).Reset());
  Launcher run(launcher);
  // At "下载失败！".
  TerminateAtRest(run, kUpToTheDownload);
  EXPECT_EQ(CopyState(), "old");
  EXPECT_FALSE(Launched());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ResetInTheBody,
    ::testing::Values(CutOff{"AnnouncedLength",
                             [](const std::string& body) {
                               return HeadWithLength(body.size()) + body.substr(0, body.size() / 2);
                             }},
                      // Here only the reset tells the cut-off body from a whole one.
                      CutOff{"BodyToTheClose",
                             [](const std::string& body) {
                               return HttpResponse(200) + body.substr(0, body.size() / 2);
                             }},
                      CutOff{"InAChunk",
                             [](const std::string& body) {
                               std::ostringstream size;
                               size << std::hex << body.size();
                               return HttpResponse(200, {{"Transfer-Encoding", "chunked"}}) +
                                      size.str() + "\r\n" + body.substr(0, body.size() / 2);
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// 1 MiB of header lines after a header that is good so far: far past the 64 KiB bound.
struct Flood {
  const char* name;
  bool onTheHead;  // else on the GET of the program
  std::string (*lines)();
};

void PrintTo(const Flood& row, std::ostream* out) {
  *out << row.name;
}

class HeaderFlood : public FaultTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(HeaderFlood, FailsTheRequestAndKeepsTheOldCopy) {
  const std::string flood = GetParam().lines();
  // A launcher that took the whole header would find what it needs in it: the time, or
  // the length of the whole, correctly signed copy that follows.
  if (GetParam().onTheHead) {
    server.Route("HEAD", kExePath,
                 Script().Send("HTTP/1.0 200 OK\r\nLast-Modified: " +
                               test::HttpDateOf(kServerSeconds) + "\r\n" + flood + "\r\n"));
  } else {
    server.Route("GET", kExePath,
                 Script().Send("HTTP/1.0 200 OK\r\nContent-Length: " +
                               std::to_string(newCopy.size()) + "\r\n" + flood + "\r\n" + newCopy));
  }
  Launcher run(launcher);
  // At "更新失败，使用旧版程序" after the HEAD, at "下载失败！" after the GET.
  TerminateAtRest(run, GetParam().onTheHead ? 2 : kUpToTheDownload);
  EXPECT_EQ(CopyState(), "old");
  EXPECT_EQ(test::GetsOf(server, kExePath), GetParam().onTheHead ? 0u : 1u);
  EXPECT_FALSE(Launched());
}

std::string ManyLines() {
  std::string lines;
  for (int i = 0; lines.size() < kMiB; ++i) {
    lines += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
  }
  return lines;
}

std::string OneLine() {
  return "X-Filler: " + std::string(kMiB, 'f') + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, HeaderFlood,
                         ::testing::Values(Flood{"ManyLinesOnTheHead", true, ManyLines},
                                           Flood{"OneLineOnTheHead", true, OneLine},
                                           Flood{"ManyLinesOnTheGet", false, ManyLines},
                                           Flood{"OneLineOnTheGet", false, OneLine}),
                         [](const auto& info) { return std::string(info.param.name); });

// Probe pages that never end as a page should. Each begins with the marker, so a
// probe that cut the page short, or read it all, would take the network for up.
struct ProbePage {
  const char* name;
  Script (*script)();
};

void PrintTo(const ProbePage& row, std::ostream* out) {
  *out << row.name;
}

class ProbeGivesUp : public FaultTest, public ::testing::WithParamInterface<ProbePage> {};

TEST_P(ProbeGivesUp, SaysNoNetworkAndStartsNothing) {
  server.Route("GET", "/probe.txt", GetParam().script());
  Launcher run(launcher);
  // At "网络未连通!", having asked for nothing but the probe and, at once, the
  // program's time.
  TerminateAtRest(run, 2);
  EXPECT_EQ(CopyState(), "old");
  EXPECT_FALSE(Launched());
}

// Past the 16 MiB page bound, to the close.
Script EndlessBody() {
  return Script().Send(HttpResponse(200) + kMarker + std::string(40 * kMiB, 'x'));
}

Script GzipBombPage() {
  const std::string bomb = GzipBomb(64 * kMiB);
  return Script().Send(HttpResponse(
      200, {{"Content-Encoding", "gzip"}, {"Content-Length", std::to_string(bomb.size())}}, bomb));
}

// One header byte a second for minutes: the probe's 5 s without body data count
// from the start, so header bytes must not keep it waiting.
Script HeaderDrippedForever() {
  return Script().SendSplit("HTTP/1.0 200 OK\r\nX-Drip: " + std::string(300, 'd'), 1, 1000);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProbeGivesUp,
                         ::testing::Values(ProbePage{"EndlessBody", EndlessBody},
                                           ProbePage{"GzipBomb", GzipBombPage},
                                           ProbePage{"HeaderDrippedForever", HeaderDrippedForever}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slow server is waited for and its header pieced together from one-byte
// segments. At 50 ms a byte the header takes some 3 s, well inside the HEAD's
// 15 s idle limit: a byte a second would make too long a test.
TEST_F(FaultTest, WaitsForAHeadHeaderDrippedAByteAtATime) {
  const timespec times[2] = {{kServerSeconds, 0}, {kServerSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  server.Route(
      "HEAD", kExePath,
      Script().SendSplit(HttpResponse(200, {{"Last-Modified", test::HttpDateOf(kServerSeconds)}}),
                         1, 50));
  Launcher run(launcher);
  // Found current: started at once, no box.
  EXPECT_EQ(run.Wait(kRunLimit), 0);
  EXPECT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(test::GetsOf(server, kExePath), 0u);
  EXPECT_EQ(CopyState(), "old");
}

// A full disk as a file-size limit below the download's size: the launcher ignores
// SIGXFSZ, so the write fails rather than the process.
TEST_F(FaultTest, ADiskThatFillsFailsTheDownloadAndKeepsTheOldCopy) {
  Launcher run(launcher, {}, 256 * 1024);
  // At "下载失败！".
  TerminateAtRest(run, kUpToTheDownload);
  EXPECT_EQ(CopyState(), "old");
  EXPECT_FALSE(Launched());
}

TEST_F(FaultTest, KilledDuringTheDownloadKeepsTheOldCopyAndALaterRunUpdates) {
  const size_t half = newCopy.size() / 2;
  server.Route("GET", kExePath,
               Script().Send(HeadWithLength(newCopy.size()) + newCopy.substr(0, half)).Hold());
  {
    Launcher run(launcher);
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(temp) == static_cast<off_t>(half); }));
    ASSERT_TRUE(run.Signal(SIGKILL));
    EXPECT_EQ(run.Wait(kExitLimit), 128 + SIGKILL);
  }
  EXPECT_EQ(CopyState(), "old");

  // The half download is still there.
  test::Publish(server, kExePath, newCopy, kServerSeconds, test::SignData(key, newCopy));
  Launcher run(launcher);
  EXPECT_EQ(run.Wait(kRunLimit), 0);
  EXPECT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(CopyState(), "new");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kServerSeconds);
  EXPECT_FALSE(test::FileExists(temp));
}

// The replacement itself is too short to aim at, so runs against a fast server are
// killed at each step seen from outside, and some time after: wherever the kill
// lands, the copy is one of the two.
TEST_F(FaultTest, KilledAnywhereInAnUpdateLeavesTheOldCopyOrTheNewOne) {
  const size_t size = 8 * kMiB;
  PublishNewCopy(size);
  size_t getsBefore = 0;
  const auto asked = [&] { return test::GetsOf(server, kExePath) > getsBefore; };
  const auto halfWritten = [&] { return SizeOf(temp) >= static_cast<off_t>(size / 2); };
  const auto written = [&] { return SizeOf(temp) == static_cast<off_t>(size); };
  const auto dated = [&] {
    struct stat st {};
    return stat(temp.c_str(), &st) == 0 && st.st_mtim.tv_sec == kServerSeconds;
  };
  const auto executable = [&] {
    struct stat st {};
    return stat(temp.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
  };
  // The first sign of a change, so that one made in steps is caught in the middle.
  const auto targetChanged = [&] { return SizeOf(target) != static_cast<off_t>(oldCopy.size()); };
  struct KillPoint {
    const char* when;
    std::function<bool()> reached;
    std::chrono::microseconds delay;
  };
  std::vector<KillPoint> points = {{"the program is asked for", asked, 0us},
                                   {"half of it is written", halfWritten, 0us}};
  // The signature check takes tens of milliseconds here.
  for (const auto delay : {0ms, 15ms, 30ms}) {
    points.push_back({"all of it is written", written, delay});
  }
  points.push_back({"it is dated", dated, 0us});
  // Then the sync, from milliseconds to most of a second: a kill takes effect as it
  // ends, just before the rename, or lands after the rename.
  for (const auto delay : {0ms, 1ms, 2ms, 4ms, 8ms, 16ms}) {
    points.push_back({"it is executable", executable, delay});
  }
  // Then the directory's sync and the start.
  for (const auto delay : {0ms, 2ms}) {
    points.push_back({"pimzu.exe changes", targetChanged, delay});
  }
  for (const KillPoint& point : points) {
    SCOPED_TRACE(std::string("killed when ") + point.when + ", " +
                 std::to_string(point.delay.count()) + " us after");
    PutOldCopy();
    getsBefore = test::GetsOf(server, kExePath);
    Launcher run(launcher);
    // A run that passes the point unseen ends by itself; it is checked all the same.
    ASSERT_TRUE(WaitUntil([&] { return point.reached() || !run.Running(); }));
    std::this_thread::sleep_for(point.delay);
    run.Signal(SIGKILL);
    ASSERT_TRUE(run.Wait(kExitLimit));
    const std::string state = CopyState();
    EXPECT_TRUE(state == "old" || state == "new") << state;
  }
}

TEST_F(FaultTest, OfTwoUpdatersAtOnceOneDownloadsAndTheOtherWaitsForIt) {
  // Slow enough for the second to find the copy outdated and the lock held.
  server.Route(
      "GET", kExePath,
      Script().Send(HeadWithLength(newCopy.size())).SendSplit(newCopy, newCopy.size() / 8, 250));
  Launcher first(launcher);
  Launcher second(launcher);
  // Neither shows a box, which would keep it waiting: the one that holds the
  // lock installs and starts the new copy, the other one waits, then finds
  // the copy current and starts it too.
  EXPECT_EQ(first.Wait(kRunLimit), 0);
  EXPECT_EQ(second.Wait(kRunLimit), 0);
  EXPECT_TRUE(test::WaitForFile(target + ".record"));
  // Two probes, two HEADs, one signature, one GET in all.
  EXPECT_EQ(server.Requests().size(), 6u);
  EXPECT_EQ(test::GetsOf(server, kExePath), 1u);
  EXPECT_EQ(CopyState(), "new");
  EXPECT_FALSE(test::FileExists(temp));
}

// A FIFO under the download's name used to hold the run in its open for good.
TEST_F(FaultTest, AFifoPlantedWhereTheDownloadGoesDoesNotHoldItUp) {
  ASSERT_EQ(mkfifo(temp.c_str(), 0666), 0);
  Launcher run(launcher);
  EXPECT_EQ(run.Wait(kRunLimit), 0);
  EXPECT_TRUE(test::WaitForFile(target + ".record"));
  EXPECT_EQ(CopyState(), "new");
}

// The launcher with a library of the tests' preloaded, and these variables.
Launcher::Options Preloading(const char* library, const std::string& name,
                             const std::string& value) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  Launcher::Options options;
  options.env = {{"LD_PRELOAD", library},
                 {name, value},
                 // The sanitizer's runtime would insist on being loaded first.
                 {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  return options;
}

// The end asked for while a system call is held up: the run still ends,
// starts nothing, and takes its download with it.
TEST_F(FaultTest, TheEndAskedForDuringAFlushThatNeverEndsEndsTheRun) {
  const std::string mark = dir / "stuck";
  Launcher run(launcher, Preloading(PIMZU_STUCK_FSYNC, "PIMZU_STUCK_MARK", mark));
  ASSERT_TRUE(test::WaitForFile(mark, kRunLimit));
  ASSERT_TRUE(run.Signal(SIGTERM));
  EXPECT_EQ(run.Wait(kExitLimit), 0);
  EXPECT_EQ(CopyState(), "old");
  EXPECT_FALSE(test::FileExists(temp));
  EXPECT_FALSE(Launched());
}

// The end asked for during each flush that comes before the copy's rename:
// the new copy's, the kept signature's, the folder's after the signature's
// rename. The copy stays the old one and nothing starts.
TEST_F(FaultTest, TheEndAskedForBeforeTheRenameLeavesTheOldCopy) {
  for (const std::string& flushed :
       {std::string("/downtemp.tmp"), std::string("/downtemp.sig"), dir.path()}) {
    SCOPED_TRACE(flushed);
    PutOldCopy();
    std::filesystem::remove(target + ".minisig");
    Launcher run(launcher, Preloading(PIMZU_END_AT_FSYNC, "PIMZU_END_AT_FSYNC_OF", flushed));
    EXPECT_EQ(run.Wait(kRunLimit), 0);
    EXPECT_EQ(CopyState(), "old");
    EXPECT_FALSE(test::FileExists(temp));
    EXPECT_FALSE(test::FileExists(dir / "downtemp.sig"));
    EXPECT_FALSE(Launched());
  }
}

}  // namespace
}  // namespace pimzu
