#include "update/UpdateLockU.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/Events.h"
#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

using State = TUpdateLock::State;
using test::TempDir;

// Byte-range locks of two handles conflict in one process as in two: a second
// lock object stands in for a second run.
TEST(TUpdateLock, AnotherRunIsWaitedForWithinTheLimit) {
  TempDir dir;
  const std::string path = dir / "downtemp.lock";
  auto other = std::make_unique<TUpdateLock>(path, 0);
  ASSERT_EQ(other->state(), State::Held);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TUpdateLock(path, 300).state(), State::StillBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  TTimer release([&other] { other.reset(); });
  release.Start(300, true);
  EXPECT_EQ(TUpdateLock(path, 10000).state(), State::HeldAfterWait);
}

TEST(TUpdateLock, ALockFileThatIsNotAPlainFileFailsClosed) {
  TempDir dir;
  const std::string path = dir / "downtemp.lock";
  std::filesystem::create_directory(path);
  EXPECT_EQ(TUpdateLock(path, 0).state(), State::Failed);
}

}  // namespace
}  // namespace pimzu
