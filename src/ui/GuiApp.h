// The application object. Most runs show no window at all: the copy is
// current and the program starts. Such a run needs only a core application,
// which starts and ends far faster than the GUI one; the GUI one replaces it
// just before the first window appears.
#pragma once

#include <functional>

namespace pimzu {

// Owns the application object of the process; a core one at first.
class AppObject {
 public:
  AppObject(int& argc, char** argv);
  ~AppObject();
  AppObject(const AppObject&) = delete;
  AppObject& operator=(const AppObject&) = delete;
};

// Makes the application object the GUI one, if it is not yet; false when no
// window can be shown (no display, or one that refuses us), which is then
// said once on standard error. Call only between operations: nothing that
// lives on the old object's event loop (a socket, a timer, a notifier) may
// be alive then, except what KeepArmed made.
bool EnsureGui();

// Runs arm now, and again on the new object each time it is replaced; for
// what must stay watched for the whole process.
void KeepArmed(std::function<void()> arm);

}  // namespace pimzu
