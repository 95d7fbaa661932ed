// The application object. Most runs show no window at all: the copy is
// current and the program starts. Such a run needs only a core application,
// which starts and ends far faster than the GUI one; the windows' front end
// puts the GUI one in its place just before the first window appears.
#pragma once

#include <functional>
#include <memory>

class QCoreApplication;

namespace pimzu {

// Owns the application object of the process; a core one at first.
class AppObject {
 public:
  AppObject(int& argc, char** argv);
  ~AppObject();
  AppObject(const AppObject&) = delete;
  AppObject& operator=(const AppObject&) = delete;
};

// Runs arm now, and again on the new object each time it is replaced; for
// what must stay watched for the whole process.
void KeepArmed(std::function<void()> arm);

using AppMaker = std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)>;

// Puts the object make returns, given the program's arguments, in the place
// of the current one, and arms again what KeepArmed armed. False, with
// nothing done, when the object is not ours (a test made its own). Call only
// between operations: nothing that lives on the old object's event loop (a
// socket, a timer, a notifier) may be alive then, except what KeepArmed made.
bool ReplaceAppObject(const AppMaker& make);

}  // namespace pimzu
