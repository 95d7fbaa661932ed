#include "update/VerifySignatureU.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "update/TrustedCommentU.h"

namespace pimzu {
namespace {

constexpr size_t kAlgorithmBytes = 2;
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;
// The legacy form signs the file itself, and Ed25519 verifies it in one pass over
// memory. Bigger files must use the prehashed form.
constexpr size_t kLegacyMaxFileBytes = size_t{64} << 20;
// What a prehashed signature signs: the file's BLAKE2b-512 hash.
constexpr size_t kHashBytes = crypto_generichash_BYTES_MAX;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Decodes padded standard base64 that must fill Out exactly; any other character,
// including trailing whitespace, fails.
bool DecodeBase64(std::string_view Text, unsigned char* Out, size_t Size) {
  // libsodium takes every byte from 0x80 up for "/"; only the alphabet is base64.
  if (!std::all_of(Text.begin(), Text.end(), [](char c) { return IsBase64Char(c); })) return false;
  size_t decoded = 0;
  return sodium_base642bin(Out, Size, Text.data(), Text.size(), nullptr, &decoded, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         decoded == Size;
}

std::optional<std::array<std::string_view, 4>> SplitLines(std::string_view Text) {
  if (!Text.empty() && Text.back() == '\n') Text.remove_suffix(1);
  std::array<std::string_view, 4> lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t end = Text.find('\n');
    if ((end == std::string_view::npos) != (i + 1 == lines.size())) return std::nullopt;
    std::string_view line = Text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines[i] = line;
    if (end != std::string_view::npos) Text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<TSignature> TSignature::Parse(const std::string& SigText,
                                            const std::string& PublicKeyBase64, bool AllowLegacy) {
  if (sodium_init() < 0) return std::nullopt;
  const auto lines = SplitLines(SigText);
  if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix) ||
      !(*lines)[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  TSignature sig;
  sig.allowLegacy_ = AllowLegacy;
  std::array<unsigned char, kSignatureBytes> raw;
  std::array<unsigned char, kPublicKeyBytes> key;
  if (!DecodeBase64((*lines)[1], raw.data(), raw.size()) ||
      !DecodeBase64((*lines)[3], sig.globalSignature_, sizeof sig.globalSignature_) ||
      !DecodeBase64(PublicKeyBase64, key.data(), key.size()) ||
      std::memcmp(key.data(), "Ed", kAlgorithmBytes) != 0) {
    return std::nullopt;
  }
  if (std::memcmp(raw.data(), "ED", kAlgorithmBytes) == 0) {
    sig.prehashed_ = true;
  } else if (std::memcmp(raw.data(), "Ed", kAlgorithmBytes) != 0) {
    return std::nullopt;
  }
  std::memcpy(sig.keyId_, raw.data() + kAlgorithmBytes, kKeyIdBytes);
  std::memcpy(sig.signature_, raw.data() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_BYTES);
  sig.trustedComment_ = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  std::memcpy(sig.publicKeyId_, key.data() + kAlgorithmBytes, kKeyIdBytes);
  std::memcpy(sig.publicKey_, key.data() + kAlgorithmBytes + kKeyIdBytes, sizeof sig.publicKey_);
  crypto_generichash_init(&sig.hash_, nullptr, 0, kHashBytes);
  return sig;
}

bool TSignature::CommentVerifies() const {
  if (std::memcmp(keyId_, publicKeyId_, kKeyIdBytes) != 0) return false;
  std::vector<unsigned char> signedPart(signature_, signature_ + sizeof signature_);
  signedPart.insert(signedPart.end(), trustedComment_.begin(), trustedComment_.end());
  return crypto_sign_verify_detached(globalSignature_, signedPart.data(), signedPart.size(),
                                     publicKey_) == 0;
}

bool TSignature::KindAccepted() const {
  return prehashed_ || (allowLegacy_ && !ReadTrustedComment(trustedComment_).hashed);
}

void TSignature::Update(std::string_view Bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(Bytes.data());
  if (prehashed_) {
    crypto_generichash_update(&hash_, data, Bytes.size());
  } else if (!legacyTooLarge_) {
    if (Bytes.size() > kLegacyMaxFileBytes - legacyContent_.size()) {
      legacyTooLarge_ = true;
      legacyContent_ = {};
      return;
    }
    legacyContent_.insert(legacyContent_.end(), data, data + Bytes.size());
  }
}

bool TSignature::FileVerifies() {
  if (!CommentVerifies() || !KindAccepted()) return false;
  if (!prehashed_) {
    return !legacyTooLarge_ && legacyContent_.size() != kHashBytes &&
           crypto_sign_verify_detached(signature_, legacyContent_.data(), legacyContent_.size(),
                                       publicKey_) == 0;
  }
  if (hashFinished_) return false;
  hashFinished_ = true;
  std::array<unsigned char, kHashBytes> digest;
  crypto_generichash_final(&hash_, digest.data(), digest.size());
  return crypto_sign_verify_detached(signature_, digest.data(), digest.size(), publicKey_) == 0;
}

}  // namespace pimzu
