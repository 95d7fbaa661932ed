// Turns SIGTERM, SIGINT and SIGHUP into "the application has been told to
// end", served on the logic's thread by its event loop.
#pragma once

namespace pimzu {

// Call once, at the start.
void WatchEndSignals();

}  // namespace pimzu
