// One run of the updater: the connectivity probe, the update of the local
// copy, the messages when something went wrong, and starting the program.
#pragma once

#include <string>

namespace pimzu {

inline constexpr char kTargetFileName[] = "pimzu.exe";

struct RunSettings {
  std::string updateUrl;
  std::string probeUrl;
  std::string probeMarker;
  std::string publicKey;  // empty: updates are installed without a signature check
  std::string appPath;    // the updater's own directory, with its trailing separator
  int probeIdleSecs = 5;
};

// True when the probe page arrived and holds the marker (compared as bytes).
bool IsNetConnected(const std::string& probeUrl, const std::string& marker, int idleSecs);

void RunUpdate(const RunSettings& settings, const std::string& firstParam);

}  // namespace pimzu
