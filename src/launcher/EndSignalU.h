// Turns SIGTERM, SIGINT and SIGHUP into "the application has been told to
// end", served on the GUI thread by its event loop.
#pragma once

namespace pimzu {

// Call once, after the application object exists.
void WatchEndSignals();

}  // namespace pimzu
