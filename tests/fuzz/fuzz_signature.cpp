// The .minisig parser and the check of a file against it. Input: the .minisig text.
//
// The key below was made once for the seeds in corpus/fuzz_signature, which sign
// kSignedContent; its secret half was destroyed, so only those seeds' signature
// lines can ever verify.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "update/VerifySignatureU.h"

namespace pimzu::fuzz {
namespace {

using pimzu::SignatureCheck;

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

// The signed file lives in memory and has a path without a file on disk, so a
// run that crashes leaves nothing behind.
std::string SignedFilePath() {
  const int fd = memfd_create("signed", 0);
  Require(fd >= 0, "an in-memory file");
  Require(write(fd, kSignedContent.data(), kSignedContent.size()) ==
              static_cast<ssize_t>(kSignedContent.size()),
          "the signed content written");
  return "/proc/self/fd/" + std::to_string(fd);
}

// Lines 2 to 4 of a well-formed text, with the line ends the parser accepts taken off: a CR before
// each LF, and a LF at the very end.
std::string SignedLines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  text.remove_prefix(text.find('\n') + 1);
  std::string lines;
  for (size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.append(line).append("\n");
  }
  if (text.ends_with('\r')) text.remove_suffix(1);
  return lines.append(text);
}

}  // namespace
}  // namespace pimzu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pimzu::fuzz;
  static const std::string signedFile = SignedFilePath();
  const std::string text(reinterpret_cast<const char*>(data), size);

  const bool wellFormed = pimzu::SignatureWellFormed(text);
  const SignatureCheck check = pimzu::VerifyFile(signedFile, text, kPublicKey);
  Require((check == SignatureCheck::Malformed) == !wellFormed, "Malformed exactly when not well-formed");
  if (check == SignatureCheck::Valid) {
    const std::string signedLines = SignedLines(text);
    Require(signedLines == kSeedSignedLines[0] || signedLines == kSeedSignedLines[1],
            "only the signed lines made with the key verify");
  }
  Require(pimzu::VerifyFile(signedFile, text, "") == SignatureCheck::Malformed,
          "no key is Malformed");
  if (wellFormed) {
    Require(pimzu::VerifyFile(signedFile, text, kOtherIdKey) == SignatureCheck::Invalid,
            "another key id is Invalid");
    Require(pimzu::VerifyFile("/nonexistent/pimzu.exe", text, kPublicKey) != SignatureCheck::Valid,
            "a missing file never verifies");
  }
  return 0;
}
