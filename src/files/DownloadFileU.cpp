#include "files/DownloadFileU.h"

#include <vector>

namespace pimzu {
namespace {

constexpr int64_t kReadBackBlock = int64_t{1} << 20;
// How often a growing file looks at the free space: a disk filled from
// elsewhere shows within this much.
constexpr int64_t kSpaceCheckBytes = int64_t{1} << 20;

}  // namespace

void TDownloadFile::Follow(std::function<void(std::string_view)> consume) {
  follow_ = std::move(consume);
}

void TDownloadFile::Bound(int64_t maxBytes, int64_t reserveBytes) {
  maxBytes_ = maxBytes;
  reserveBytes_ = reserveBytes;
}

bool TDownloadFile::Fits(int64_t length) const {
  if (length > maxBytes_) return false;
  const int64_t room = FreeSpace();
  return room < 0 || length - size_ <= room - reserveBytes_;
}

bool TDownloadFile::RoomFor(size_t more) const {
  const int64_t after = size_ + static_cast<int64_t>(more);
  if (after > maxBytes_) return false;
  if (size_ > 0 && after / kSpaceCheckBytes == size_ / kSpaceCheckBytes) return true;
  const int64_t room = FreeSpace();
  return room < 0 || static_cast<int64_t>(more) <= room - reserveBytes_;
}

std::unique_ptr<TWriteFollower> TDownloadFile::FollowerFor(
    std::function<void(std::string_view)> consume) {
  return std::make_unique<TWriteFollower>(
      TWriteFollower::File{
          [this](char* into, int64_t size, int64_t offset) { return ReadAt(into, size, offset); },
          writeBack_},
      std::move(consume));
}

void TDownloadFile::StartFollowing() {
  if (!follow_ || (!*follow_ && !writeBack_)) return;
  follower_ = FollowerFor(std::move(*follow_));
}

void TDownloadFile::Consume(std::function<void(std::string_view)> consume) {
  if (follower_) return follower_->Consume(std::move(consume));
  follower_ = FollowerFor(std::move(consume));
  follower_->Written(size_);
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
