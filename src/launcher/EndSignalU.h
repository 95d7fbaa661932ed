// Turns being told to end into "the application has been told to end",
// served on the logic's thread by its event loop: SIGTERM, SIGINT and SIGHUP
// on Linux; on Windows logoff and shutdown, a close request, and a console's
// control events.
#pragma once

namespace pimzu {

// Call once, at the start.
void WatchEndSignals();

}  // namespace pimzu
