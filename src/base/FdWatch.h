// A descriptor watched for readiness to read or to write, by whichever event
// loop serves (see Events.h); the loops of POSIX systems offer it.
#pragma once

#include <functional>
#include <memory>

namespace pimzu {

class TFdWatch {
 public:
  enum class Kind { Read, Write };
  // onReady is called while the descriptor is ready and the watch enabled.
  TFdWatch(int fd, Kind kind, std::function<void()> onReady);
  ~TFdWatch();
  TFdWatch(const TFdWatch&) = delete;
  TFdWatch& operator=(const TFdWatch&) = delete;

  void SetEnabled(bool enabled);

  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void SetEnabled(bool enabled) = 0;
  };

 private:
  std::unique_ptr<Impl> impl_;
};

// What an event loop that watches descriptors offers besides TEventBackend.
class TFdWatchBackend {
 public:
  virtual ~TFdWatchBackend() = default;
  virtual std::unique_ptr<TFdWatch::Impl> MakeFdWatch(int fd, TFdWatch::Kind kind,
                                                      std::function<void()> onReady) = 0;
};

}  // namespace pimzu
