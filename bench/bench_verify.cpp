// The product's signature check of one file, read block by block as the
// updater reads its download back: bench_verify FILE SIG PUBKEY, where PUBKEY
// is a minisign.pub file. Exits 0 when the signature is valid.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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
  auto sig = pimzu::TSignature::Parse(signature, key);
  std::ifstream in(argv[1], std::ios::binary);
  if (!sig || !in) return 1;
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    sig->Update(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
  }
  return !in.bad() && sig->FileVerifies() ? 0 : 1;
}
