// Follows a file while it is being written, on a thread of its own: the bytes
// that have landed are read back and handed to a consumer (the signature's
// hash), and their write-back to the disk is started. Neither the hash nor
// the final flush then waits for the end of the download, and the thread
// that receives never waits for either.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace pimzu {

class TWriteFollower {
 public:
  // What the follower does with the file, on its own thread: reads up to
  // size bytes at an offset (the count, or less than 1 when it cannot), and
  // starts the write-back of a stretch without waiting for it.
  struct File {
    std::function<int64_t(char* into, int64_t size, int64_t offset)> readAt;
    std::function<void(int64_t offset, int64_t size)> startWriteBack;
  };

  // consume may be empty: the write-back alone is then followed, until
  // Consume gives one. It is called on the follower's thread, with the file's
  // bytes in order. A file without a write-back to start has none.
  TWriteFollower(File file, std::function<void(std::string_view)> consume);
  // Stops following, without waiting for what is left.
  ~TWriteFollower();
  TWriteFollower(const TWriteFollower&) = delete;
  TWriteFollower& operator=(const TWriteFollower&) = delete;

  // The writer's side: the file now holds this many bytes from its start.
  void Written(int64_t size);
  // For a follower made without a consumer: from now on the bytes go to
  // consume, from the file's first one (those written so far are read back).
  void Consume(std::function<void(std::string_view)> consume);
  // Waits until every byte written has been handed on; false when the file
  // could not be read back.
  bool Finish();

 private:
  void Run();

  const File file_;
  // Set at most once, under the lock, and never changed after.
  std::function<void(std::string_view)> consume_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t written_ = 0;
  bool finishing_ = false;
  bool stopping_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace pimzu
