#include "files/WriteFollowerU.h"

#include <algorithm>
#include <vector>

namespace pimzu {
namespace {

// Read back in pieces of this size: large enough to keep the hash busy, and
// the only memory the follower holds.
constexpr int64_t kPieceBytes = int64_t{4} << 20;
// Write-back is started for this much at a time, without waiting for it:
// the final flush then finds little left to do. (A periodic flush that waits,
// measured as well, held up the hash on a fast line.)
constexpr int64_t kFlushStepBytes = int64_t{16} << 20;

}  // namespace

TWriteFollower::TWriteFollower(File file, std::function<void(std::string_view)> consume)
    : file_(std::move(file)), consume_(std::move(consume)), thread_([this] { Run(); }) {}

TWriteFollower::~TWriteFollower() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TWriteFollower::Written(int64_t size) {
  {
    const std::lock_guard lock(mutex_);
    written_ = size;
  }
  changed_.notify_all();
}

bool TWriteFollower::Finish() {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return done_; });
  return !failed_;
}

void TWriteFollower::Consume(std::function<void(std::string_view)> consume) {
  {
    const std::lock_guard lock(mutex_);
    if (consume_) return;
    consume_ = std::move(consume);
  }
  changed_.notify_all();
}

void TWriteFollower::Run() {
  std::vector<char> piece;
  // Bytes handed to the consumer, seen by the write-back, and flushed.
  int64_t taken = 0;
  int64_t seen = 0;
  int64_t flushed = 0;
  bool readable = true;
  while (true) {
    int64_t until;
    bool consuming;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || finishing_ || written_ > seen || (consume_ && written_ > taken);
      });
      if (stopping_) return;
      consuming = static_cast<bool>(consume_);
      const bool allTaken = seen == written_ && (!consuming || taken == written_);
      if (!readable || (finishing_ && allTaken)) {
        failed_ = !readable;
        done_ = true;
        break;
      }
      until = written_;
    }
    if (consuming && taken < until) {
      if (piece.empty()) piece.resize(kPieceBytes);
      const int64_t n = file_.readAt(piece.data(), std::min(until - taken, kPieceBytes), taken);
      readable = n > 0;
      if (!readable) continue;
      consume_(std::string_view(piece.data(), static_cast<size_t>(n)));
      taken += n;
    }
    seen = until;
    if (file_.startWriteBack && seen - flushed >= kFlushStepBytes) {
      file_.startWriteBack(flushed, seen - flushed);
      flushed = seen;
    }
  }
  changed_.notify_all();
}

}  // namespace pimzu
