// One run of the updater: the connectivity probe, the update of the local
// copy, the messages when something went wrong, and starting the program.
#pragma once

#include <string>

#include "update/UpdateFileU.h"

namespace pimzu {

class TPageFetch;

inline constexpr char kTargetFileName[] = "pimzu.exe";

struct RunSettings {
  std::string updateUrl;
  std::string probeUrl;
  std::string probeMarker;
  TrustRules trust;
  // The publisher's own authority (PEM) for the update server's TLS; empty:
  // the system's store.
  std::string pinnedAuthority;
  std::string appPath;  // the updater's own directory, with its trailing separator
  int probeIdleSecs = 5;
  // The probe page is small: a server that trickles it is not the internet.
  int probeDeadlineMs = 15000;
  UpdateLimits update;
  Elevation elevation = SystemElevation();
};

// True when the probe page, fetched while the update server is already being
// asked, arrived within its limits and holds the marker (compared as bytes).
bool IsNetConnected(TPageFetch& probe, const std::string& marker);

void RunUpdate(const RunSettings& settings, const std::string& firstParam);

}  // namespace pimzu
