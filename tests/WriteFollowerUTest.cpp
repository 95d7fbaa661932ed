#include "update/WriteFollowerU.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fixtures/TestSupport.h"
#include "update/UniqueFd.h"

namespace pimzu {
namespace {

using test::TempDir;

// Bytes that differ from piece to piece, so one taken twice or skipped shows.
std::string Payload(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  return data;
}

TEST(TWriteFollower, HandsOnEveryByteWrittenOnceAndInOrder) {
  struct Case {
    size_t size, block;
  };
  // Blocks as the network gives them, and sizes around the follower's pieces.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{10 * 1024 * 1024 + 3, 256 * 1024},
                       Case{4 * 1024 * 1024, 4 * 1024 * 1024}, Case{100000, 7}}) {
    SCOPED_TRACE(std::to_string(c.size) + " in blocks of " + std::to_string(c.block));
    TempDir dir;
    const UniqueFd fd(open((dir / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    const std::string data = Payload(c.size);
    std::string seen;
    TWriteFollower follower(fd.get(), [&seen](std::string_view bytes) { seen += bytes; });
    for (size_t at = 0; at < data.size(); at += c.block) {
      const std::string_view block = std::string_view(data).substr(at, c.block);
      ASSERT_EQ(write(fd.get(), block.data(), block.size()), static_cast<ssize_t>(block.size()));
      follower.Written(static_cast<int64_t>(at + block.size()));
    }
    ASSERT_TRUE(follower.Finish());
    EXPECT_TRUE(seen == data) << seen.size() << " bytes seen of " << data.size();
  }
}

TEST(TWriteFollower, AFileThatCannotBeReadBackFails) {
  TempDir dir;
  const UniqueFd fd(open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  TWriteFollower follower(fd.get(), [](std::string_view) {});
  ASSERT_EQ(write(fd.get(), "abc", 3), 3);
  follower.Written(3);
  EXPECT_FALSE(follower.Finish());
}

// A download that fails goes without waiting for its follower to catch up.
TEST(TWriteFollower, StopsWithoutFinishing) {
  TempDir dir;
  const UniqueFd fd(open((dir / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  const std::string data = Payload(64 * 1024 * 1024);
  ASSERT_EQ(write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  {
    TWriteFollower follower(fd.get(), [](std::string_view) {});
    follower.Written(static_cast<int64_t>(data.size()));
  }
  SUCCEED();
}

}  // namespace
}  // namespace pimzu
