#include "update/VerifySignatureU.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace pimzu {
namespace {

constexpr size_t kAlgorithmBytes = 2;
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;
constexpr size_t kBlockBytes = size_t{1} << 20;
// The legacy form signs the file itself, and Ed25519 verifies it in one pass over
// memory. Bigger files must use the prehashed form, which is read block by block.
constexpr size_t kLegacyMaxFileBytes = size_t{64} << 20;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using KeyId = std::array<unsigned char, kKeyIdBytes>;

struct PublicKey {
  KeyId keyId;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct ParsedSignature {
  bool prehashed;
  KeyId keyId;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trustedComment;
  std::array<unsigned char, crypto_sign_BYTES> globalSignature;
};

// Decodes padded standard base64 that must fill Out exactly; any other character,
// including trailing whitespace, fails.
bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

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

std::optional<ParsedSignature> ParseSignature(std::string_view Text) {
  const auto lines = SplitLines(Text);
  if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix) ||
      !(*lines)[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  std::array<unsigned char, kSignatureBytes> raw;
  ParsedSignature sig;
  if (!DecodeBase64((*lines)[1], raw.data(), raw.size()) ||
      !DecodeBase64((*lines)[3], sig.globalSignature.data(), sig.globalSignature.size())) {
    return std::nullopt;
  }
  if (std::memcmp(raw.data(), "ED", kAlgorithmBytes) == 0) {
    sig.prehashed = true;
  } else if (std::memcmp(raw.data(), "Ed", kAlgorithmBytes) == 0) {
    sig.prehashed = false;
  } else {
    return std::nullopt;
  }
  std::memcpy(sig.keyId.data(), raw.data() + kAlgorithmBytes, kKeyIdBytes);
  std::memcpy(sig.signature.data(), raw.data() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_BYTES);
  sig.trustedComment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  return sig;
}

std::optional<PublicKey> ParsePublicKey(std::string_view Base64) {
  std::array<unsigned char, kPublicKeyBytes> raw;
  if (!DecodeBase64(Base64, raw.data(), raw.size()) ||
      std::memcmp(raw.data(), "Ed", kAlgorithmBytes) != 0) {
    return std::nullopt;
  }
  PublicKey key;
  std::memcpy(key.keyId.data(), raw.data() + kAlgorithmBytes, kKeyIdBytes);
  std::memcpy(key.key.data(), raw.data() + kAlgorithmBytes + kKeyIdBytes, key.key.size());
  return key;
}

// Hands the file to Consume block by block; false when the file cannot be opened
// or read, or when Consume returns false.
template <class Consumer>
bool ReadBlocks(const std::string& Path, Consumer&& Consume) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> block(kBlockBytes);
  while (in) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    if (in.bad()) return false;
    const auto got = static_cast<size_t>(in.gcount());
    if (got > 0 && !Consume(block.data(), got)) return false;
  }
  return true;
}

bool PrehashedFileVerifies(const std::string& Path, const ParsedSignature& Sig,
                           const PublicKey& Key) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  const bool read = ReadBlocks(Path, [&state](const unsigned char* Data, size_t Size) {
    crypto_generichash_update(&state, Data, Size);
    return true;
  });
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return read && crypto_sign_verify_detached(Sig.signature.data(), digest.data(), digest.size(),
                                             Key.key.data()) == 0;
}

bool LegacyFileVerifies(const std::string& Path, const ParsedSignature& Sig, const PublicKey& Key) {
  std::vector<unsigned char> content;
  const bool read = ReadBlocks(Path, [&content](const unsigned char* Data, size_t Size) {
    if (Size > kLegacyMaxFileBytes - content.size()) return false;
    content.insert(content.end(), Data, Data + Size);
    return true;
  });
  return read && crypto_sign_verify_detached(Sig.signature.data(), content.data(), content.size(),
                                             Key.key.data()) == 0;
}

bool GlobalSignatureVerifies(const ParsedSignature& Sig, const PublicKey& Key) {
  std::vector<unsigned char> signedPart(Sig.signature.begin(), Sig.signature.end());
  signedPart.insert(signedPart.end(), Sig.trustedComment.begin(), Sig.trustedComment.end());
  return crypto_sign_verify_detached(Sig.globalSignature.data(), signedPart.data(),
                                     signedPart.size(), Key.key.data()) == 0;
}

}  // namespace

bool SignatureWellFormed(const std::string& SigText) {
  return ParseSignature(SigText).has_value();
}

SignatureCheck VerifyFile(const std::string& FilePath, const std::string& SigText,
                          const std::string& PublicKeyBase64) {
  const auto sig = ParseSignature(SigText);
  const auto key = ParsePublicKey(PublicKeyBase64);
  if (!sig || !key) return SignatureCheck::Malformed;
  if (sodium_init() < 0 || sig->keyId != key->keyId || !GlobalSignatureVerifies(*sig, *key)) {
    return SignatureCheck::Invalid;
  }
  const bool fileVerifies = sig->prehashed ? PrehashedFileVerifies(FilePath, *sig, *key)
                                           : LegacyFileVerifies(FilePath, *sig, *key);
  return fileVerifies ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

}  // namespace pimzu
