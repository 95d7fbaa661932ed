// Replacing the copy in a folder this user may not write, as a per-machine
// install under Program Files is: the run downloads and verifies into a
// staging folder of the user's own, then starts the updater itself once more
// with the system's elevation, in an apply mode that trusts nothing it is
// handed. On Linux such a folder is left to whoever installed there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimzu {

// The first item of an apply-mode command line; the staged file and its
// signature follow, and nothing else.
inline constexpr char kApplyArgument[] = "/pimzu_l-apply-staged";
// The release handed to the step, in the staging folder, "pimzu_l\staging\".
inline constexpr char kStagedName[] = "pimzu.exe.staged";

struct StagedRelease {
  std::string file;
  std::string signature;
};

// Whether a command line (its items after the program's own name) asks for
// the apply step: its first item is kApplyArgument.
bool AsksToApply(const std::vector<std::string>& args);
// The staged release such a command line names; nothing unless it is exactly
// kApplyArgument and two paths, the staged file of a staging folder and its
// signature beside it: "X:\...\pimzu_l\staging\pimzu.exe.staged" and the
// same with ".minisig", a plain path on a drive (no share, device, pipe or
// "\\?\" form, no "." or ".." and no name Windows would read otherwise).
// The folder is the invoking user's, whom the elevated step may not be.
std::optional<StagedRelease> ApplyRequestOf(const std::vector<std::string>& args);

// Whether the system's final path of a folder ("\\\\?\\C:\\Program Files\\pimzu")
// is the folder path it was opened by ("C:\\Program Files\\pimzu\\"), letter case
// aside: not when a link or junction on the way, or a share, led elsewhere.
bool ReachedAsStarted(std::string_view finalPath, std::string_view folder);

// The program's folder as the apply step holds it: the path it works with,
// and the folder itself, open until the step ends, so that it cannot be
// renamed or replaced meanwhile.
struct HeldFolder {
  std::string path;  // with its trailing separator
  std::shared_ptr<void> handle;
};
// The folder of a staged release, held as the apply step reads from it:
// only on one of this machine's own disks (not a drive mapped to a share,
// whose server would be logged in to), with no link or junction anywhere on
// the way from the drive's root (one could lead to a share too); each folder
// on the way and both staged files are held, so that none is swapped for a
// link, or a file changed, meanwhile. Nothing otherwise.
std::optional<HeldFolder> HoldStagingFolder(const StagedRelease& staged);
// The folder the apply step may work in: folder (with its trailing
// separator) itself, when its path reaches it through no link or junction
// and nobody but the administrators and the system may create files in it;
// nothing otherwise. othersMayCreateIn, when given, answers the second
// question instead of the folder's access list.
std::optional<HeldFolder> HoldApplyFolder(
    const std::string& folder, const std::function<bool(const std::string&)>& othersMayCreateIn);

// What the apply step's exit code says.
inline constexpr int kApplyDone = 0;
inline constexpr int kApplyRefused = 1;  // the signature or its rules refused the staged release
inline constexpr int kApplyFailed = 2;   // it could not be done
// The request, the program's folder or the staging folder is not one the step
// works in.
inline constexpr int kApplyNotHere = 3;
// For the run that started the step: what its exit code says, in words.
std::string ApplyCodeMeaning(unsigned long code);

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
