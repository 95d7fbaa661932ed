#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "ui/GuiFrontEndU.h"

namespace pimzu {
namespace {

struct FrontEndState {
  // Registered by the module's own code, on the thread that loads it.
  std::atomic<const TGuiFrontEnd*> registered = nullptr;
  std::vector<std::string> places;
  bool tried = false;
  std::jthread loading;
};

FrontEndState& State() {
  static FrontEndState state;
  return state;
}

// The module stays loaded for the rest of the process: its windows and its
// application object live until the end.
void LoadModule() {
  FrontEndState& s = State();
  std::string failures;
  for (const std::string& place : s.places) {
    if (place.empty()) continue;
    if (dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL) && s.registered) return;
    // dlerror names the file itself.
    const char* why = dlerror();
    failures += "\n  " + (why ? std::string(why) : place + ": it does not offer the windows");
  }
  std::fprintf(stderr,
               "pimzu_l: the module with the windows cannot be loaded; no update is made, and what "
               "a window would have said is written here. Tried:%s\n",
               failures.empty() ? " nothing" : failures.c_str());
}

}  // namespace

void RegisterGuiFrontEnd(const TGuiFrontEnd& frontEnd) {
  State().registered = &frontEnd;
}

void SetGuiModulePlaces(std::vector<std::string> places) {
  State().places = std::move(places);
}

void PrepareGuiFrontEnd() {
  FrontEndState& s = State();
  if (s.registered || s.tried) return;
  s.tried = true;
  s.loading = std::jthread(LoadModule);
}

const TGuiFrontEnd* GuiFrontEnd() {
  FrontEndState& s = State();
  if (s.loading.joinable()) s.loading.join();
  if (!s.registered && !s.tried) {
    s.tried = true;
    LoadModule();
  }
  return s.registered;
}

}  // namespace pimzu
