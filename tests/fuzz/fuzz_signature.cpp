// The .minisig parser and the check of a file's bytes against it. Input: the .minisig text.
//
// The key below was made once for the seeds in corpus/fuzz_signature, which sign
// kSignedContent; its secret half was destroyed, so only those seeds' signature
// lines can ever verify.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "update/VerifySignatureU.h"

namespace pimzu::fuzz {
namespace {

using pimzu::TSignature;

constexpr char kPublicKey[] = "RWT3D0Pv08UIXMNIiUzfsM38zjaZOIvoNQOppA7zejnZLVrumuVZlviz";
// The same key under another key id (its first id byte changed).
constexpr char kOtherIdKey[] = "RWT4D0Pv08UIXMNIiUzfsM38zjaZOIvoNQOppA7zejnZLVrumuVZlviz";
constexpr std::string_view kSignedContent = "pimzu.exe, as the publisher signed it\n";

// The three signed lines of each seed, after the untrusted comment.
constexpr std::array<std::string_view, 2> kSeedSignedLines = {
    "RUT3D0Pv08UIXIQVcxkD13KL0+gAkMab3eOu13hpBJDzAyq1seqQpRaOzkFKJERqllQhBNIb3mf6NuVAZuDdO3NmpH2/"
    "894MgQ0=\n"
    "trusted comment: timestamp:1765850000 file:pimzu.exe\n"
    "6Qf5Fak73oEfbizEWf9H9eNPaAm2XGIz2ZlefbhXf6egil968szSsu9M+UAyq6uanzKdiUWxFC+MSqp/Xr6zCQ==",
    "RWT3D0Pv08UIXLPCqkBzh6QBMv/6zhIztDDY7UFe6PvOKSSaaCWenEjiNaplYg1LBNuMi09Oxq2/"
    "imVEh12s3vrGoWVcV8wzwwo=\n"
    "trusted comment: timestamp:1765850000 file:pimzu.exe\n"
    "YkjYolrQBj4r3b/Xa2mpjUZL+2zB/H1T4wGiDG6zVGTw9rjjlNK8KFtBroonY7pYZzdhvVrnJna+k5LIw6LHBw==",
};

// Lines 2 to 4 of a well-formed text, with the line ends the parser accepts
// taken off: a CR before each LF, and a LF at the very end.
std::array<std::string_view, 3> SignedLines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::array<std::string_view, 3> lines;
  for (std::string_view& line : lines) {
    text.remove_prefix(text.find('\n') + 1);
    line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

enum class Check { Malformed, Invalid, Valid };

// What the updater concludes of the text for the signed content under a key.
Check CheckContent(const std::string& text, const std::string& key, std::string_view content) {
  std::optional<TSignature> sig = TSignature::Parse(text, key);
  if (!sig) return Check::Malformed;
  // Fed in two blocks, as the bytes arrive in pieces.
  sig->Update(content.substr(0, content.size() / 2));
  sig->Update(content.substr(content.size() / 2));
  return sig->FileVerifies() ? Check::Valid : Check::Invalid;
}

bool IsBase64(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

}  // namespace
}  // namespace pimzu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pimzu::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const Check check = CheckContent(text, kPublicKey, kSignedContent);
  Require(CheckContent(text, "", kSignedContent) == Check::Malformed, "no key is Malformed");
  if (check == Check::Malformed) return 0;

  const std::array<std::string_view, 3> lines = SignedLines(text);
  Require(IsBase64(lines[0]) && IsBase64(lines[2]), "the signatures are base64 text");
  if (check == Check::Valid) {
    const std::string signedLines =
        std::string(lines[0]) + "\n" + std::string(lines[1]) + "\n" + std::string(lines[2]);
    Require(signedLines == kSeedSignedLines[0] || signedLines == kSeedSignedLines[1],
            "only the signed lines made with the key verify");
    Require(TSignature::Parse(text, kPublicKey)->CommentVerifies(),
            "a valid signature's comment verifies");
  }
  // The key id is not signed: only the comparison with the key's keeps a
  // signature from passing under the same key with another id.
  Require(
      check != Check::Valid || CheckContent(text, kOtherIdKey, kSignedContent) == Check::Invalid,
      "a signature is valid under its own key id only");
  Require(CheckContent(text, kPublicKey, "pimzu.exe, changed\n") != Check::Valid,
          "other bytes never verify");
  return 0;
}
