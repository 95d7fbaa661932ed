// The windows of the platform the program runs on, as the rest of it sees
// them: the GUI application object, the two kinds of message box and the
// download dialog's window. On Linux they live in a module that is loaded
// only when the first window is due, so that a run which shows none loads
// no GUI library; elsewhere they are built in. Either way the code that
// makes them registers itself when it is loaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pimzu {

enum class BoxKind {
  Info,   // no owner, an empty title, the information icon
  Plain,  // the application's title, no icon
  Error,  // the application's title, the error icon
};

// What the download dialog's logic hears from its window.
class TDownloadWindowEvents {
 public:
  virtual ~TDownloadWindowEvents() = default;
  // Just before the window becomes visible.
  virtual void FormShow() = 0;
  virtual void CancelBtnClick() = 0;
  // The user asks the window to close (its title bar, Alt+F4); true when it
  // may close now.
  virtual bool CloseRequested() = 0;
};

// The dialog's window with its design's controls; the logic drives it.
class TDownloadWindow {
 public:
  virtual ~TDownloadWindow() = default;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetPrompt(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // A maximum of 0 with a value of 0: no length is known, the bar shows that it is busy.
  virtual void SetBarRange(int maximum) = 0;
  virtual void SetBarValue(int value) = 0;
  // The transfer is over: a bar that shows it is busy stops, so that it does
  // not go on moving behind a message.
  virtual void TransferEnded() = 0;
  virtual void EnableCancel(bool enabled) = 0;
  // Closes the window once the events being handled now have been.
  virtual void PostClose() = 0;
  // Shows the window modally and returns once it has closed.
  virtual void ShowModal() = 0;
};

struct TGuiFrontEnd {
  // Readies the GUI; false when no window can be shown here, which it has
  // then said once on standard error.
  bool (*ensureGui)();
  void (*showBox)(BoxKind kind, const std::string& text);
  std::unique_ptr<TDownloadWindow> (*makeDownloadWindow)(TDownloadWindowEvents& events);
};

// Called by the front end's code as it is loaded.
void RegisterGuiFrontEnd(const TGuiFrontEnd& frontEnd);

// Where the front end's module may be, tried in order; empty entries are
// skipped. Set once by the program's entry; a front end built in needs none.
void SetGuiModulePlaces(std::vector<std::string> places);

// Starts loading the front end's module on a thread of its own, once a
// window may be due, so that the loading goes on while the network is waited
// for; GuiFrontEnd then waits for it to end. Nothing where the front end is
// built in.
void PrepareGuiFrontEnd();

// The front end, loaded if need be; nothing when it cannot be had, which
// has then been said once on standard error with the places tried.
const TGuiFrontEnd* GuiFrontEnd();

}  // namespace pimzu
