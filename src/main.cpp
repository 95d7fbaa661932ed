// pimzu_l: brings pimzu.exe beside it up to date, then starts it.
#include <string>

#include "launcher/DirUnit.h"
#include "launcher/EndSignalU.h"
#include "launcher/RunExeU.h"
#include "launcher/pimzu_l.h"
#include "pimzu_config.h"
#include "ui/GuiApp.h"

int main(int argc, char** argv) {
  // Read before the application object, which removes the arguments it recognises.
  const std::string param = pimzu::FirstParam(argc, argv);
  pimzu::AppObject app(argc, argv);
  pimzu::WatchEndSignals();
  namespace config = pimzu::config;
  pimzu::RunSettings settings;
  settings.updateUrl = config::kUpdateUrl;
  settings.probeUrl = config::kProbeUrl;
  settings.probeMarker = config::kProbeMarker;
  settings.publicKey = config::kAllowUnsigned ? "" : config::kUpdatePublicKey;
  settings.appPath = pimzu::AppPath;
  pimzu::RunUpdate(settings, param);
  return 0;
}
