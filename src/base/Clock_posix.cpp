#include <time.h>

#include "base/Clock.h"

namespace pimzu {

int64_t UtcSecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

}  // namespace pimzu
