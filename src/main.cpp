// pimzu_l: brings pimzu.exe beside it up to date, then starts it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "base/AppEnd.h"
#include "base/DirUnit.h"
#include "base/RunLog.h"
#include "files/FileOpsU.h"
#include "launcher/EndSignalU.h"
#include "launcher/RunExeU.h"
#include "launcher/pimzu_l.h"
#include "pimzu_config.h"
#include "ui/GuiFrontEndU.h"
#include "update/Elevation.h"

namespace {

// Long enough for the run to wind down by itself; only work held up in a
// system call is cut short.
constexpr int kEndGraceMs = 2000;
// The apply step copies, checks and renames one local file: far longer than
// that takes, it is held up, and ends as if told to.
constexpr auto kApplyLimit = std::chrono::minutes(5);

pimzu::TrustRules BuiltInTrust() {
  namespace config = pimzu::config;
  return {.publicKey = config::kAllowUnsigned ? "" : config::kUpdatePublicKey,
          .allowLegacy = config::kAllowLegacySignatures,
          .oldestTimestamp = config::kOldestReleaseTimestamp};
}

// The test launcher's stand-in for a folder's access list (wine heeds none):
// a marker file there says this user may not create files in it.
std::function<bool(const std::string&)> UserMayCreateInStandIn() {
  const std::string marker = pimzu::config::kUnwritableMarker;
  if (marker.empty()) return {};
  return [marker](const std::string& folder) { return !pimzu::FileExists(folder + marker); };
}

// Started elevated by a run whose user may not write the program's folder:
// only the staged release comes from the command line; the target is the
// program beside the updater, and nothing is shown or started.
// It keeps no log: its user's folders may be the invoking user's to plant
// links in, and the run that started it logs what its exit code says.
[[noreturn]] void ApplyStaged(const pimzu::StagedRelease& staged) {
  pimzu::WatchEndSignals();
  pimzu::EndWithin(kEndGraceMs);
  std::thread([] {
    std::this_thread::sleep_for(kApplyLimit);
    pimzu::MarkAppEndFromSignal();
  }).detach();
  // The folder as the system reached it, held until the step ends.
  const auto folder = pimzu::HoldApplyFolder(pimzu::AppPath, UserMayCreateInStandIn());
  if (!folder) _exit(pimzu::kApplyNotHere);
  pimzu::UpdateLimits limits;
  limits.downloadMaxBytes = pimzu::config::kMaxDownloadBytes;
  const int code = pimzu::ApplyStagedRelease(staged, folder->path + pimzu::kTargetFileName,
                                             BuiltInTrust(), limits);
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // The program lives beside the updater: without knowing where that is,
  // there is nothing it may update or start.
  if (pimzu::AppPath.empty()) {
    std::fprintf(stderr,
                 "pimzu_l: the folder this program runs from cannot be found "
                 "(/proc/self/exe does not name a file); nothing is updated or started\n");
    return 1;
  }
  if (const auto args = pimzu::Arguments(argc, argv); pimzu::AsksToApply(args)) {
    const auto staged = pimzu::ApplyRequestOf(args);
    // Asked for in any other form, the step does nothing at all.
    if (!staged) _exit(pimzu::kApplyNotHere);
    ApplyStaged(*staged);
  }
  const std::string param = pimzu::FirstParam(argc, argv);
  namespace config = pimzu::config;
  const std::string installed = config::kGuiModuleInstalled;
  pimzu::SetGuiModulePlaces({pimzu::AppPath + config::kGuiModuleName,
                             installed.empty() ? "" : pimzu::AppPath + installed,
                             config::kGuiModuleBuilt});
  pimzu::OpenRunLog(pimzu::DefaultRunLogPath());
  pimzu::LogLine(std::string("pimzu_l ") + config::kVersion + " in " + pimzu::AppPath +
                 ", update URL " + config::kUpdateUrl);
  pimzu::WatchEndSignals();
  pimzu::EndWithin(kEndGraceMs);
  pimzu::RunSettings settings;
  settings.updateUrl = config::kUpdateUrl;
  settings.probeUrl = config::kProbeUrl;
  settings.probeMarker = config::kProbeMarker;
  settings.trust = BuiltInTrust();
  settings.pinnedAuthority = config::kPinnedAuthority;
  settings.update.downloadMaxBytes = config::kMaxDownloadBytes;
  settings.appPath = pimzu::AppPath;
  if (auto standIn = UserMayCreateInStandIn()) settings.elevation.mayCreateIn = std::move(standIn);
  pimzu::RunUpdate(settings, param);
  // Everything that matters is on disk and the program is on its way; tearing
  // down what the run made (the windows' module, say) would only keep the
  // user waiting.
  std::fflush(nullptr);
  _exit(0);
}
