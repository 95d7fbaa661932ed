// pimzu_l: brings pimzu.exe beside it up to date, then starts it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/AppEnd.h"
#include "base/RunLog.h"
#include "launcher/DirUnit.h"
#include "launcher/EndSignalU.h"
#include "launcher/RunExeU.h"
#include "launcher/pimzu_l.h"
#include "pimzu_config.h"
#include "ui/GuiFrontEndU.h"

namespace {

// Long enough for the run to wind down by itself; only work held up in a
// system call is cut short.
constexpr int kEndGraceMs = 2000;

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
  settings.trust = {.publicKey = config::kAllowUnsigned ? "" : config::kUpdatePublicKey,
                    .allowLegacy = config::kAllowLegacySignatures,
                    .oldestTimestamp = config::kOldestReleaseTimestamp};
  settings.pinnedAuthority = config::kPinnedAuthority;
  settings.update.downloadMaxBytes = config::kMaxDownloadBytes;
  settings.appPath = pimzu::AppPath;
  pimzu::RunUpdate(settings, param);
  // Everything that matters is on disk and the program is on its way; tearing
  // down what the run made (the windows' module, say) would only keep the
  // user waiting.
  std::fflush(nullptr);
  _exit(0);
}
