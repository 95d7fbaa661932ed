#include "base/AppEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/Watchdog.h"

namespace pimzu {
namespace {

using namespace std::chrono_literals;

// The watchdog may fire while the file is being renamed into place: it must
// wait for the rename and then find nothing to remove, since a removal through
// the file's handle would take the new copy at its new name.
TEST(AbruptEndRemoval, TheWatchdogWaitsForTheFinishingStepAndThenRemovesNothing) {
  std::atomic<bool> removed = false;
  AbruptEndRemoval removal([&] { removed = true; });
  std::atomic<bool> watchdogDone = false;
  std::thread watchdog;
  EXPECT_TRUE(removal.FinishUnlessEnding([&] {
    watchdog = std::thread([&] {
      RemoveOnAbruptEnd();
      watchdogDone = true;
    });
    // Time for a watchdog that is not held apart to remove.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(removed) << "removed during the rename";
    EXPECT_FALSE(watchdogDone);
    return true;
  }));
  watchdog.join();
  EXPECT_FALSE(removed) << "removed after the rename";
}

TEST(AbruptEndRemoval, AFailedStepLeavesTheRemovalArmed) {
  bool removed = false;
  AbruptEndRemoval removal([&] { removed = true; });
  EXPECT_FALSE(removal.FinishUnlessEnding([] { return false; }));
  RemoveOnAbruptEnd();
  EXPECT_TRUE(removed);
}

// Last in the file: the end, once asked for, stays asked for.
TEST(AbruptEndRemoval, OnceTheEndIsAskedForTheStepDoesNotRun) {
  bool removed = false;
  AbruptEndRemoval removal([&] { removed = true; });
  RequestAppEnd();
  bool ran = false;
  EXPECT_FALSE(removal.FinishUnlessEnding([&] { return ran = true; }));
  EXPECT_FALSE(ran);
  RemoveOnAbruptEnd();
  EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace pimzu
