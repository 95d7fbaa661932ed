#include "launcher/EndSignalU.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "ui/AppObjectU.h"
#include "web/AppEnd.h"

namespace pimzu {
namespace {

int wakeFds[2] = {-1, -1};

// Only async-signal-safe work here: the event loop does the rest.
void OnEndSignal(int) {
  MarkAppEndFromSignal();
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

void WatchEndSignals() {
  if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The notifier belongs to the application object, and is made again when
  // the GUI one replaces the core one.
  KeepArmed([] {
    auto* notifier =
        new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      char buffer[16];
      while (read(wakeFds[0], buffer, sizeof buffer) > 0) {
      }
      RequestAppEnd();
    });
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  // A full disk or a file-size limit must fail the write, not end the process.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace pimzu
