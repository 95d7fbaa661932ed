#include "launcher/EndSignalU.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/AppEnd.h"
#include "base/Events.h"
#include "base/FdWatch.h"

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
  // Watched for the whole process, by whichever loop serves: the windows'
  // loop takes it over with the rest.
  static const auto watch = std::make_unique<TFdWatch>(wakeFds[0], TFdWatch::Kind::Read, [] {
    char buffer[16];
    while (read(wakeFds[0], buffer, sizeof buffer) > 0) {
    }
    RequestAppEnd();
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
