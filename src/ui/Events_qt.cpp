// The window system's event loop, Qt's: once the GUI application object
// exists, what the logic makes is served by it, so that the windows' own
// modal loops keep every request going.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "base/Events.h"
#include "base/FdWatch.h"

namespace pimzu {
namespace {

class QtTimer : public TTimer::Impl {
 public:
  explicit QtTimer(std::function<void()> onTimeout) {
    QObject::connect(&timer_, &QTimer::timeout, std::move(onTimeout));
  }
  void Start(int intervalMs, bool single) override {
    timer_.setSingleShot(single);
    timer_.start(intervalMs);
  }
  void Stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

class QtWatch : public TFdWatch::Impl {
 public:
  QtWatch(int fd, TFdWatch::Kind kind, std::function<void()> onReady)
      : notifier_(fd,
                  kind == TFdWatch::Kind::Read ? QSocketNotifier::Read : QSocketNotifier::Write) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, std::move(onReady));
  }
  void SetEnabled(bool enabled) override { notifier_.setEnabled(enabled); }

 private:
  QSocketNotifier notifier_;
};

// QEventLoop forgets a quit that comes before its exec; this one does not.
class QtLoop : public TNestedLoop::Impl {
 public:
  void Run() override {
    if (!quit_) loop_.exec();
  }
  void Quit() override {
    quit_ = true;
    loop_.quit();
  }

 private:
  QEventLoop loop_;
  bool quit_ = false;
};

class QtBackend : public TEventBackend, public TFdWatchBackend {
 public:
  std::unique_ptr<TTimer::Impl> MakeTimer(std::function<void()> onTimeout) override {
    return std::make_unique<QtTimer>(std::move(onTimeout));
  }
  std::unique_ptr<TFdWatch::Impl> MakeFdWatch(int fd, TFdWatch::Kind kind,
                                              std::function<void()> onReady) override {
    return std::make_unique<QtWatch>(fd, kind, std::move(onReady));
  }
  std::unique_ptr<TNestedLoop::Impl> MakeLoop() override { return std::make_unique<QtLoop>(); }
  void Post(std::function<void()> call) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
  }
  bool Serving() const override { return QCoreApplication::instance() != nullptr; }
};

QtBackend backend;
const bool registered = (RegisterWindowEventBackend(backend), true);

}  // namespace
}  // namespace pimzu
