// The product's signature check of one file: bench_verify FILE SIG PUBKEY, where
// PUBKEY is a minisign.pub file. Exits 0 when the signature is valid.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "update/VerifySignatureU.h"

namespace {

bool ReadText(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE SIG PUBKEY\n", argv[0]);
    return 2;
  }
  std::string signature;
  std::string pub;
  if (!ReadText(argv[2], signature) || !ReadText(argv[3], pub)) {
    std::fprintf(stderr, "cannot read the signature or the key\n");
    return 2;
  }
  // The key is the line after the untrusted comment of minisign.pub.
  std::istringstream lines(pub);
  std::string key;
  std::getline(lines, key);
  std::getline(lines, key);
  return pimzu::VerifyFile(argv[1], signature, key) == pimzu::SignatureCheck::Valid ? 0 : 1;
}
