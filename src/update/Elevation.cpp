#include "update/Elevation.h"

#include <cctype>
#include <string_view>

#include "base/Text.h"

namespace pimzu {
namespace {

// A name Windows reads as a device whatever folder it is in, an extension or not.
bool IsDeviceName(std::string_view name) {
  name = name.substr(0, name.find('.'));
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameIgnoringCase(name, device)) return true;
  }
  return name.size() == 4 &&
         (SameIgnoringCase(name.substr(0, 3), "COM") ||
          SameIgnoringCase(name.substr(0, 3), "LPT")) &&
         name[3] >= '0' && name[3] <= '9';
}

// "X:\" and names, each a plain one: Windows takes it as it is written.
bool IsPlainDrivePath(std::string_view path) {
  if (path.size() < 4 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      path[2] != '\\') {
    return false;
  }
  std::string_view rest = path.substr(3);
  while (true) {
    const size_t end = rest.find('\\');
    const std::string_view name = rest.substr(0, end);
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ' ||
        IsDeviceName(name)) {
      return false;
    }
    for (const char c : name) {
      if (static_cast<unsigned char>(c) < 0x20 ||
          std::string_view("<>:\"/|?*").find(c) != std::string_view::npos) {
        return false;
      }
    }
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

bool ReachedAsStarted(std::string_view finalPath, std::string_view folder) {
  if (finalPath.starts_with("\\\\?\\")) finalPath.remove_prefix(4);
  if (folder.ends_with('\\')) folder.remove_suffix(1);
  if (finalPath.ends_with('\\')) finalPath.remove_suffix(1);
  // "UNC\host\share\...": a share, never one of the machine's own folders.
  return !finalPath.starts_with("UNC\\") && SameIgnoringCase(finalPath, folder);
}

bool AsksToApply(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == kApplyArgument;
}

std::optional<StagedRelease> ApplyRequestOf(const std::vector<std::string>& args) {
  const std::string stagedEnd = std::string("\\pimzu_l\\staging\\") + kStagedName;
  if (args.size() != 3 || !AsksToApply(args)) return std::nullopt;
  const std::string& file = args[1];
  if (!IsPlainDrivePath(file) || file.size() <= stagedEnd.size() ||
      !SameIgnoringCase(std::string_view(file).substr(file.size() - stagedEnd.size()), stagedEnd) ||
      args[2] != file + ".minisig") {
    return std::nullopt;
  }
  return StagedRelease{args[1], args[2]};
}

std::string ApplyCodeMeaning(unsigned long code) {
  switch (code) {
    case kApplyDone:
      return "the new copy is in place";
    case kApplyRefused:
      return "refused: the staged release does not verify, or its trusted comment is refused";
    case kApplyFailed:
      return "not done: the lock, the copy of the staged file or the replacement failed";
    case kApplyNotHere:
      return "refused: the request, the program's folder (reached through a link, or others may "
             "create files in it) or the staging folder (not on a local disk, or reached through a "
             "link) is not one the step works in";
    default:
      return "not done: the step ended abnormally";
  }
}

}  // namespace pimzu
