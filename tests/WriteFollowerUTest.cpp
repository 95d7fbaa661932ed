#include "files/WriteFollowerU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pimzu {
namespace {

// Bytes that differ from piece to piece, so one taken twice or skipped shows.
std::string Payload(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  return data;
}

// A file in memory, written on the test's thread and read on the follower's;
// it remembers the stretches whose write-back was started.
struct MemoryFile {
  std::mutex mutex;
  std::string bytes;
  std::vector<std::pair<int64_t, int64_t>> writeBacks;
  bool unreadable = false;

  TWriteFollower::File Follow() {
    return {[this](char* into, int64_t size, int64_t offset) -> int64_t {
              const std::lock_guard lock(mutex);
              if (unreadable) return -1;
              const auto n = std::min<int64_t>(size, static_cast<int64_t>(bytes.size()) - offset);
              std::memcpy(into, bytes.data() + offset, static_cast<size_t>(n));
              return n;
            },
            [this](int64_t offset, int64_t size) {
              const std::lock_guard lock(mutex);
              writeBacks.emplace_back(offset, size);
            }};
  }
  int64_t Append(std::string_view block) {
    const std::lock_guard lock(mutex);
    bytes += block;
    return static_cast<int64_t>(bytes.size());
  }
};

TEST(TWriteFollower, HandsOnEveryByteWrittenOnceAndInOrder) {
  struct Case {
    size_t size, block;
  };
  // Blocks as the network gives them, and sizes around the follower's pieces.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{10 * 1024 * 1024 + 3, 256 * 1024},
                       Case{4 * 1024 * 1024, 4 * 1024 * 1024}, Case{100000, 7}}) {
    SCOPED_TRACE(std::to_string(c.size) + " in blocks of " + std::to_string(c.block));
    MemoryFile file;
    const std::string data = Payload(c.size);
    std::string seen;
    TWriteFollower follower(file.Follow(), [&seen](std::string_view bytes) { seen += bytes; });
    for (size_t at = 0; at < data.size(); at += c.block) {
      follower.Written(file.Append(std::string_view(data).substr(at, c.block)));
    }
    ASSERT_TRUE(follower.Finish());
    EXPECT_TRUE(seen == data) << seen.size() << " bytes seen of " << data.size();
  }
}

// The signature's hash may be known only once the download is under way: it
// takes the bytes written before it came, then the rest, each once. A file
// with no write-back to start (Windows) is followed all the same.
TEST(TWriteFollower, AConsumerGivenLateTakesEveryByteFromTheFirst) {
  for (const bool writeBack : {true, false}) {
    SCOPED_TRACE(writeBack ? "with a write-back" : "without a write-back");
    MemoryFile file;
    TWriteFollower::File followed = file.Follow();
    if (!writeBack) followed.startWriteBack = nullptr;
    const std::string data = Payload(40 * 1024 * 1024 + 5);
    const size_t early = 20 * 1024 * 1024 + 1;
    std::string seen;
    TWriteFollower follower(followed, nullptr);
    for (size_t at = 0; at < early; at += 1024 * 1024) {
      follower.Written(file.Append(
          std::string_view(data).substr(at, std::min<size_t>(1024 * 1024, early - at))));
    }
    follower.Consume([&seen](std::string_view bytes) { seen += bytes; });
    for (size_t at = early; at < data.size(); at += 1024 * 1024) {
      follower.Written(file.Append(std::string_view(data).substr(at, 1024 * 1024)));
    }
    ASSERT_TRUE(follower.Finish());
    EXPECT_TRUE(seen == data) << seen.size() << " bytes seen of " << data.size();
    EXPECT_EQ(file.writeBacks.empty(), !writeBack);
  }
}

// The write-back is started stretch after stretch, each once, all in order.
TEST(TWriteFollower, StartsTheWriteBackOfWhatItHasTaken) {
  MemoryFile file;
  const std::string data = Payload(40 * 1024 * 1024);
  {
    TWriteFollower follower(file.Follow(), nullptr);
    for (size_t at = 0; at < data.size(); at += 1024 * 1024) {
      follower.Written(file.Append(std::string_view(data).substr(at, 1024 * 1024)));
    }
    ASSERT_TRUE(follower.Finish());
  }
  ASSERT_FALSE(file.writeBacks.empty());
  int64_t next = 0;
  for (const auto& [offset, size] : file.writeBacks) {
    EXPECT_EQ(offset, next);
    next = offset + size;
  }
  EXPECT_LE(next, static_cast<int64_t>(data.size()));
}

TEST(TWriteFollower, AFileThatCannotBeReadBackFails) {
  MemoryFile file;
  file.unreadable = true;
  TWriteFollower follower(file.Follow(), [](std::string_view) {});
  follower.Written(file.Append("abc"));
  EXPECT_FALSE(follower.Finish());
}

// A download that fails goes without waiting for its follower to catch up.
TEST(TWriteFollower, StopsWithoutFinishing) {
  MemoryFile file;
  const std::string data = Payload(64 * 1024 * 1024);
  std::atomic<size_t> consumed{0};
  {
    // Slow enough that taking every piece would take most of a second.
    TWriteFollower follower(file.Follow(), [&consumed](std::string_view bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      consumed += bytes.size();
    });
    follower.Written(file.Append(data));
  }
  EXPECT_LT(consumed.load(), data.size());
}

}  // namespace
}  // namespace pimzu
