#include "update/DownloadFileU.h"

#include <vector>

namespace pimzu {
namespace {

constexpr int64_t kReadBackBlock = int64_t{1} << 20;

}  // namespace

void TDownloadFile::Follow(std::function<void(std::string_view)> consume) {
  follow_ = std::move(consume);
}

void TDownloadFile::StartFollowing(std::function<void(int64_t, int64_t)> startWriteBack) {
  if (!follow_ || (!*follow_ && !startWriteBack)) return;
  follower_ = std::make_unique<TWriteFollower>(
      TWriteFollower::File{
          [this](char* into, int64_t size, int64_t offset) { return ReadAt(into, size, offset); },
          std::move(startWriteBack)},
      std::move(*follow_));
}

bool TDownloadFile::FinishFollowing() {
  return !follower_ || follower_->Finish();
}

bool TDownloadFile::ReadBack(const std::function<void(std::string_view)>& consume) const {
  std::vector<char> block(kReadBackBlock);
  for (int64_t offset = 0;;) {
    const int64_t n = ReadAt(block.data(), kReadBackBlock, offset);
    if (n < 0) return false;
    if (n == 0) return true;
    consume(std::string_view(block.data(), static_cast<size_t>(n)));
    offset += n;
  }
}

void TDownloadFile::Keep() {
  stays_ = true;
  removal_.reset();
}

}  // namespace pimzu
