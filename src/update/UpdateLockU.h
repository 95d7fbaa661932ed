// Keeps updaters of one install folder apart: the run that holds the lock
// downloads and replaces the copy, another one waits for it. Only users who
// may replace the copy can take part: the lock file is open for writing to
// them alone.
#pragma once

#include <memory>
#include <string>

namespace pimzu {

class TUpdateLock {
 public:
  enum class State {
    Held,           // taken at once
    HeldAfterWait,  // taken once another run let it go
    StillBusy,      // another run still held it when the wait was over
    Failed,         // cannot be taken for another reason, or told to end meanwhile
  };

  // Takes the lock on the lock file at path, waiting up to waitMs for a run
  // that holds it; events are served meanwhile. Held while the object lives.
  TUpdateLock(const std::string& path, int waitMs);
  ~TUpdateLock();
  TUpdateLock(const TUpdateLock&) = delete;
  TUpdateLock& operator=(const TUpdateLock&) = delete;
  State state() const { return state_; }

 private:
  // This platform's open lock file: opened (nothing when it cannot be), and
  // tried once.
  struct Native;
  static std::unique_ptr<Native> Open(const std::string& path);
  static State TryLock(Native& native);
  // Tries the lock, and waits as the constructor says.
  void Take(int waitMs);

  std::unique_ptr<Native> native_;
  State state_ = State::Failed;
};

}  // namespace pimzu
