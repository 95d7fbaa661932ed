// The minisign signature of a downloaded copy, checked in two steps: what can
// be told before the download (the text's form, the key id, the trusted
// comment the key signed), then the file's bytes, fed in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace pimzu {

class TSignature {
 public:
  // Nothing unless SigText has the four-line .minisig form ("untrusted
  // comment: " line, base64 of the "Ed" (legacy) or "ED" (prehashed) signature
  // with its key id, "trusted comment: " line, base64 of the global signature;
  // lines end in LF or CRLF, the last one may lack its line end) and
  // PublicKeyBase64 (the base64 line of minisign.pub) parses. AllowLegacy:
  // whether a legacy signature may vouch for a file at all.
  static std::optional<TSignature> Parse(const std::string& SigText,
                                         const std::string& PublicKeyBase64,
                                         bool AllowLegacy = false);

  // The key ids match and the key signed this trusted comment.
  bool CommentVerifies() const;
  // As the text has it; to be believed only when CommentVerifies.
  const std::string& TrustedComment() const { return trustedComment_; }
  // The two bytes that tell the kinds apart are signed by nothing, so a
  // prehashed signature relabelled as legacy would vouch for its own 64-byte
  // hash as the file. Accepted: prehashed, or legacy where allowed and not
  // over a comment that says the file was hashed.
  bool KindAccepted() const;

  // The file's bytes, in order, in blocks of any size: a prehashed signature
  // takes their hash, a legacy one keeps them, as it signs the whole file.
  void Update(std::string_view Bytes);
  // True when the bytes fed are exactly the signed ones, the comment
  // verifies and the kind is accepted. A legacy signature covers at most
  // 64 MiB (it signs the file itself, which is then held in memory), and never
  // exactly 64 bytes, which is what a hash relabelled as a file would be.
  bool FileVerifies();

 private:
  TSignature() = default;

  bool prehashed_ = false;
  bool allowLegacy_ = false;
  unsigned char keyId_[8];
  unsigned char signature_[crypto_sign_BYTES];
  std::string trustedComment_;
  unsigned char globalSignature_[crypto_sign_BYTES];
  unsigned char publicKeyId_[8];
  unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
  crypto_generichash_state hash_;
  // The hash is finished once; a second question is no.
  bool hashFinished_ = false;
  std::vector<unsigned char> legacyContent_;
  bool legacyTooLarge_ = false;
};

}  // namespace pimzu
