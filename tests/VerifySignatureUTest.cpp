#include "update/VerifySignatureU.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "fixtures/MinisignSigner.h"
#include "fixtures/TestSupport.h"

namespace pimzu::test {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Bytes that differ from block to block, so a block hashed twice or skipped
// changes the result.
std::string Payload(size_t Size) {
  std::string data(Size, '\0');
  for (size_t i = 0; i < Size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  return data;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(Text.substr(start, end - start));
  }
  if (start < Text.size()) lines.push_back(Text.substr(start));
  return lines;
}

std::string Join(const std::vector<std::string>& Lines, const std::string& End = "\n") {
  std::string text;
  for (const auto& line : Lines) text += line + End;
  return text;
}

std::vector<unsigned char> Decode(const std::string& Base64) {
  std::vector<unsigned char> raw(Base64.size());
  size_t size = 0;
  EXPECT_EQ(sodium_base642bin(raw.data(), raw.size(), Base64.data(), Base64.size(), nullptr, &size,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  raw.resize(size);
  return raw;
}

std::string Encode(const std::vector<unsigned char>& Raw) {
  std::string text(sodium_base64_ENCODED_LEN(Raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), Raw.data(), Raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

enum class Check { Malformed, Invalid, Valid };

// What the updater concludes of Data under SigText and PublicKey, the bytes
// fed in blocks of BlockSize as they would arrive, legacy signatures allowed
// unless said.
Check Verify(const std::string& Data, const std::string& SigText, const std::string& PublicKey,
             size_t BlockSize = 64 * 1024, bool AllowLegacy = true) {
  std::optional<TSignature> sig = TSignature::Parse(SigText, PublicKey, AllowLegacy);
  if (!sig) return Check::Malformed;
  for (size_t at = 0; at < Data.size(); at += BlockSize) {
    sig->Update(std::string_view(Data).substr(at, BlockSize));
  }
  return sig->FileVerifies() ? Check::Valid : Check::Invalid;
}

bool WellFormed(const std::string& SigText) {
  static const MinisignKey anyKey = MakeKey();
  return TSignature::Parse(SigText, anyKey.publicKeyBase64).has_value();
}

// Runs a shell command in Dir; its output goes to Dir/log and is shown when it fails.
testing::AssertionResult RunInDir(const TempDir& Dir, const std::string& Command) {
  if (std::system(("cd '" + Dir.path() + "' && " + Command + " >log 2>&1").c_str()) == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << Command << " failed:\n" << ReadFile(Dir / "log");
}

// The minisign tool is a Linux program: a Windows build under wine has no shell
// that could start it, and checks its signatures on Linux only. On Linux the
// setup installs it, so a tool that cannot run there is a failure.
testing::AssertionResult MinisignRuns() {
  static const bool runs = std::system("minisign -v >/dev/null 2>&1") == 0;
  if (runs) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the minisign tool cannot be run (scripts/setup installs it)";
}

class VerifySignatureU : public testing::TestWithParam<bool> {
 protected:
  bool prehashed() const { return GetParam(); }
  TempDir dir_;
  MinisignKey key_ = MakeKey();
};

TEST_P(VerifySignatureU, SignedFilesVerify) {
  // Sizes around the blocks, and blocks of odd sizes, check that every byte
  // is taken once and in order.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{1000}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17}) {
    for (size_t block : {size_t{1} << 16, size_t{4093}, kMiB}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in blocks of " + std::to_string(block));
      const std::string data = Payload(size);
      const std::string sig = SignData(key_, data, prehashed());
      EXPECT_TRUE(TSignature::Parse(sig, key_.publicKeyBase64)->CommentVerifies());
      EXPECT_EQ(Verify(data, sig, key_.publicKeyBase64, block), Check::Valid);
    }
  }
}

TEST_P(VerifySignatureU, LineEndsMayBeCrLfAndTheLastMayBeMissing) {
  const std::string data = Payload(5000);
  const auto lines =
      Lines(SignData(key_, data, prehashed(), "timestamp:1700000000\tfile:pimzu.exe"));
  std::string noFinalLf = Join(lines);
  noFinalLf.pop_back();
  std::string noFinalCrLf = Join(lines, "\r\n");
  noFinalCrLf.resize(noFinalCrLf.size() - 2);
  for (const auto& sig : {Join(lines), Join(lines, "\r\n"), noFinalLf, noFinalCrLf}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(Verify(data, sig, key_.publicKeyBase64), Check::Valid);
  }
}

TEST_P(VerifySignatureU, WellFormedSignaturesThatDoNotHoldAreInvalid) {
  const std::string data = Payload(kMiB + 100);
  const std::string sig = SignData(key_, data, prehashed());
  std::string changed = data;
  changed[kMiB + 50] ^= 1;
  MinisignKey otherId = key_;
  otherId.keyId[7] ^= 1;
  const auto lines = Lines(sig);
  auto tampered = lines;
  tampered[2] = "trusted comment: timestamp:1";
  struct Case {
    const char* name;
    std::string data, sig, publicKey;
  };
  const Case cases[] = {
      {"another key", data, sig, MakeKey().publicKeyBase64},
      {"one byte changed", changed, sig, key_.publicKeyBase64},
      {"one byte added", data + '\0', sig, key_.publicKeyBase64},
      {"one byte missing", data.substr(1), sig, key_.publicKeyBase64},
      {"trusted comment changed", data, Join(tampered), key_.publicKeyBase64},
      {"key id differs", data, SignData(otherId, data, prehashed()), key_.publicKeyBase64},
      {"other algorithm", data, WithAlgorithm(sig, prehashed() ? "Ed" : "ED"),
       key_.publicKeyBase64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(WellFormed(c.sig));
    EXPECT_EQ(Verify(c.data, c.sig, c.publicKey), Check::Invalid);
  }
}

// The trusted comment can be judged before any byte of the file arrives.
TEST_P(VerifySignatureU, TheTrustedCommentIsCheckedOnItsOwn) {
  const std::string sig = SignData(key_, "MZ", prehashed(), "timestamp:5\tfile:pimzu.exe");
  auto tampered = Lines(sig);
  tampered[2] = "trusted comment: timestamp:9\tfile:pimzu.exe";
  MinisignKey otherId = key_;
  otherId.keyId[0] ^= 1;
  const auto parsed = TSignature::Parse(sig, key_.publicKeyBase64);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->CommentVerifies());
  EXPECT_EQ(parsed->TrustedComment(), "timestamp:5\tfile:pimzu.exe");
  EXPECT_FALSE(TSignature::Parse(Join(tampered), key_.publicKeyBase64)->CommentVerifies());
  EXPECT_FALSE(TSignature::Parse(sig, MakeKey().publicKeyBase64)->CommentVerifies());
  EXPECT_FALSE(TSignature::Parse(SignData(otherId, "MZ", prehashed()), key_.publicKeyBase64)
                   ->CommentVerifies());
}

INSTANTIATE_TEST_SUITE_P(Forms, VerifySignatureU, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Prehashed" : "Legacy";
                         });

TEST(VerifySignatureUText, MalformedSignaturesAreRecognisedBeforeTheDownload) {
  const MinisignKey key = MakeKey();
  const std::string data = "MZ";
  const auto lines = Lines(SignData(key, data));
  const auto with = [&lines](size_t index, const std::string& line) {
    auto changed = lines;
    changed[index] = line;
    return Join(changed);
  };
  const std::string sigLine = lines[1], globalLine = lines[3];
  struct Case {
    const char* name;
    std::string sig;
  };
  const Case cases[] = {
      {"empty", ""},
      {"three lines", Join({lines[0], lines[1], lines[2]})},
      {"five lines", Join(lines) + "extra\n"},
      {"blank line at the end", Join(lines) + "\n"},
      {"blank line inside", Join({lines[0], lines[1], "", lines[2], lines[3]})},
      {"bad base64", with(1, "!" + sigLine.substr(1))},
      {"space after base64", with(1, sigLine + " ")},
      // libsodium reads any byte from 0x80 up as "/", a text no signer writes.
      {"byte beyond ASCII", with(3, "\x80" + globalLine.substr(1))},
      {"padding missing", with(3, globalLine.substr(0, globalLine.size() - 2))},
      {"signature too short", with(1, sigLine.substr(4))},
      {"signature too long", with(1, Encode(std::vector<unsigned char>(75, 'E')))},
      {"global signature too short", with(3, globalLine.substr(4))},
      {"unknown algorithm", WithAlgorithm(Join(lines), "Ex")},
      {"untrusted comment prefix missing", with(0, "signature from minisign secret key")},
      {"trusted comment prefix missing", with(2, "timestamp:0")},
      {"trusted comment prefix without its space", with(2, "trusted comment:timestamp:0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verify(data, c.sig, key.publicKeyBase64), Check::Malformed);
  }
}

TEST(VerifySignatureUText, PublicKeyThatDoesNotParseIsMalformed) {
  const MinisignKey key = MakeKey();
  const std::string sig = SignData(key, "MZ");
  auto raw = Decode(key.publicKeyBase64);
  raw[1] = 'D';
  for (const auto& publicKey :
       {std::string(), "!" + key.publicKeyBase64.substr(1), key.publicKeyBase64.substr(4),
        key.publicKeyBase64 + "\n", "\xff" + key.publicKeyBase64.substr(1), Encode(raw)}) {
    SCOPED_TRACE(publicKey);
    EXPECT_EQ(Verify("MZ", sig, publicKey), Check::Malformed);
  }
}

TEST(VerifySignatureUText, LegacyFormIsRefusedAbove64MiB) {
  const MinisignKey key = MakeKey();
  std::string data = Payload(64 * kMiB);
  EXPECT_EQ(Verify(data, SignData(key, data, false), key.publicKeyBase64, kMiB), Check::Valid);
  data += 'x';
  EXPECT_EQ(Verify(data, SignData(key, data, false), key.publicKeyBase64, kMiB), Check::Invalid);
  EXPECT_EQ(Verify(data, SignData(key, data, true), key.publicKeyBase64, kMiB), Check::Valid);
}

// Nothing signs the two bytes that name the kind: a prehashed signature
// relabelled as legacy vouches, as legacy, for the 64 bytes of the hash.
TEST(VerifySignatureUText, ARelabelledSignatureVouchesForNothing) {
  const MinisignKey key = MakeKey();
  const std::string file = Payload(1000);
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
  const std::string quiet = "timestamp:5\tfile:pimzu.exe";
  const std::string legacyOf64 = Payload(64);
  struct Case {
    const char* name;
    std::string data, sig;
    bool allowLegacy;
    Check check;
  };
  const Case cases[] = {
      {"prehashed, as published", file, SignData(key, file, true), false, Check::Valid},
      {"relabelled, legacy not taken", hash, WithAlgorithm(SignData(key, file, true), "Ed"), false,
       Check::Invalid},
      {"relabelled, its comment says hashed", hash, WithAlgorithm(SignData(key, file, true), "Ed"),
       true, Check::Invalid},
      {"relabelled, a comment that does not say so", hash,
       WithAlgorithm(SignData(key, file, true, quiet), "Ed"), true, Check::Invalid},
      {"a true legacy one, legacy not taken", file, SignData(key, file, false), false,
       Check::Invalid},
      {"a true legacy one, legacy taken", file, SignData(key, file, false), true, Check::Valid},
      {"a true legacy one of 64 bytes", legacyOf64, SignData(key, legacyOf64, false), true,
       Check::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verify(c.data, c.sig, key.publicKeyBase64, 64 * 1024, c.allowLegacy), c.check);
    const auto parsed = TSignature::Parse(c.sig, key.publicKeyBase64, c.allowLegacy);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->CommentVerifies()) << "the relabelling changes no signed byte";
  }
  // Told before the download, where the kind alone decides.
  EXPECT_FALSE(
      TSignature::Parse(WithAlgorithm(SignData(key, file, true), "Ed"), key.publicKeyBase64, true)
          ->KindAccepted());
  EXPECT_FALSE(TSignature::Parse(SignData(key, file, false), key.publicKeyBase64)->KindAccepted());
}

TEST(VerifySignatureUText, SignaturesOfTheMinisignToolVerify) {
  if (test::UnderWine()) GTEST_SKIP() << "no minisign tool under wine";
  ASSERT_TRUE(MinisignRuns());
  TempDir dir;
  ASSERT_TRUE(RunInDir(dir, "minisign -G -W -p pub -s sec"));
  const std::string publicKey = Lines(ReadFile(dir / "pub")).at(1);
  WriteFile(dir / "pimzu.exe", Payload(2 * kMiB + 3));
  ASSERT_TRUE(RunInDir(dir, "minisign -S -s sec -m pimzu.exe"));
  ASSERT_TRUE(RunInDir(dir, "minisign -S -l -s sec -m pimzu.exe -x legacy.minisig"));
  for (const auto& [file, algorithm] :
       {std::pair{"pimzu.exe.minisig", "ED"}, std::pair{"legacy.minisig", "Ed"}}) {
    SCOPED_TRACE(file);
    const std::string sig = ReadFile(dir / file);
    const auto raw = Decode(Lines(sig).at(1));
    ASSERT_EQ(std::string(raw.begin(), raw.begin() + 2), algorithm);
    EXPECT_EQ(Verify(ReadFile(dir / "pimzu.exe"), sig, publicKey), Check::Valid);
  }
}

TEST(VerifySignatureUText, MinisignToolAcceptsTheTestSignatures) {
  if (test::UnderWine()) GTEST_SKIP() << "no minisign tool under wine";
  ASSERT_TRUE(MinisignRuns());
  TempDir dir;
  ASSERT_TRUE(RunInDir(dir, "minisign -G -W -p pub -s sec"));
  const MinisignKey key = ReadSecretKeyFile(dir / "sec");
  EXPECT_EQ(key.publicKeyBase64, Lines(ReadFile(dir / "pub")).at(1));
  const std::string data = Payload(kMiB + 9);
  WriteFile(dir / "pimzu.exe", data);
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed);
    WriteFile(dir / "pimzu.exe.minisig",
              SignData(key, data, prehashed, "timestamp:1700000000\tfile:pimzu.exe"));
    EXPECT_TRUE(RunInDir(dir, "minisign -V -p pub -m pimzu.exe"));
  }
}

}  // namespace
}  // namespace pimzu::test
