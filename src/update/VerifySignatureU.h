// The minisign signature check of a downloaded copy. The updater first fetches
// the .minisig text and asks whether it is well-formed (a malformed one counts as
// a signature that cannot be had, so nothing is downloaded); after the download it
// verifies the finished file against that text and the built-in public key.
#pragma once

#include <string>

namespace pimzu {

enum class SignatureCheck { Valid, Invalid, Malformed };

// True when SigText has the four-line .minisig form: "untrusted comment: " line,
// base64 of the "Ed" (legacy) or "ED" (prehashed) signature with its key id,
// "trusted comment: " line, base64 of the global signature. Lines end in LF or
// CRLF; the last one may lack its line end.
bool SignatureWellFormed(const std::string& SigText);

// Malformed: SigText is not well-formed, or PublicKeyBase64 (the base64 line of
// minisign.pub) does not parse. Invalid: the key ids differ, a signature does not
// verify, the file cannot be read, or a legacy-signed file is larger than 64 MiB.
SignatureCheck VerifyFile(const std::string& FilePath, const std::string& SigText,
                          const std::string& PublicKeyBase64);

}  // namespace pimzu
