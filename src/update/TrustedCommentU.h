// What a signed release says of itself in its trusted comment, as
// `minisign -S` writes it ("timestamp:<seconds>", a tab, "file:<name>", ...),
// and whether it may take the installed copy's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pimzu {

struct TrustedFields {
  std::optional<int64_t> timestamp;  // seconds since 1970, as the signer's clock had it
  std::optional<std::string> file;   // the name of the file signed
  bool hashed = false;               // minisign signed the file's hash ("hashed")
};

// The fields of a tab-separated trusted comment; a field that is missing or
// does not read as such is left out.
TrustedFields ReadTrustedComment(std::string_view comment);

// offered: the new release's fields; installed: those kept with the installed
// copy, nothing when none are kept; oldest: the earliest time a release may
// have been signed, whatever is kept. Only a release that names its file and
// its time installs: one that names another file than targetName (letter
// case aside), or was signed before the installed one or before oldest, is
// refused.
bool MayReplace(const TrustedFields& offered, const std::optional<TrustedFields>& installed,
                std::string_view targetName, int64_t oldest);

}  // namespace pimzu
