// Replacing the copy in a folder this user may not write, as a per-machine
// install under Program Files is: the run downloads and verifies into a
// staging folder of the user's own, then starts the updater itself once more
// with the system's elevation, in an apply mode that trusts nothing it is
// handed. On Linux such a folder is left to whoever installed there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pimzu {

// The first item of an apply-mode command line; the staged file and its
// signature follow, and nothing else.
inline constexpr char kApplyArgument[] = "/pimzu_l-apply-staged";

struct StagedRelease {
  std::string file;
  std::string signature;
};

// The staged release an apply-mode command line names (its items after the
// program's own name); nothing unless it is exactly kApplyArgument and two
// paths.
std::optional<StagedRelease> ApplyRequestOf(const std::vector<std::string>& args);

enum class ApplyAnswer { kApplied, kDeclined, kFailed };

struct Elevation {
  // This user can create the download file in folder: tried, never guessed.
  std::function<bool(const std::string& folder)> mayCreateIn;
  // Where this user's runs stage a release, made for this user alone (with
  // its trailing separator); "" when there is no such place.
  std::function<std::string()> stagingFolder;
  // The elevated apply step for the staged release, waited for.
  std::function<ApplyAnswer(const StagedRelease& staged)> apply;
};

// This system's. Windows: the folder's own answer to a file made and dropped,
// %LOCALAPPDATA%\pimzu_l\staging\, and the updater itself started with the
// verb "runas". Linux: every folder counts as writable, so the run goes as it
// always did.
Elevation SystemElevation();

}  // namespace pimzu
