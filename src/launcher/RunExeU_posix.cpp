#include "launcher/RunExeU.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/DirUnit.h"

namespace pimzu {
namespace {

// Both children run on stacks of their own in the updater's memory, as a
// vfork child does: nothing is copied, so the start costs the same however
// much the updater has mapped (Qt, say).
constexpr size_t kStackBytes = 256 * 1024;

struct Launch {
  const char* file;
  char* const* argv;
  const char* dir;  // nullptr: stay where we are
  char* programStackTop;
};

// The program's process, up to its exec. Signals stay blocked until every
// disposition is the default again, so none of the updater's handlers can
// run here, on the updater's memory.
int StartProgram(void* arg) {
  const auto* launch = static_cast<const Launch*>(arg);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Every descriptor of ours is close-on-exec; this makes sure of it.
  close_range(3, ~0U, 0);
  if (launch->dir && chdir(launch->dir) != 0) _exit(127);
  execv(launch->file, launch->argv);
  _exit(127);
}

// The session the program runs in. It goes as soon as the program has been
// exec'd, so the program is adopted by init: it outlives us, and no zombie
// is left for anyone to reap.
int StartSession(void* arg) {
  const auto* launch = static_cast<const Launch*>(arg);
  setsid();
  clone(StartProgram, launch->programStackTop, CLONE_VM | CLONE_VFORK | SIGCHLD,
        const_cast<Launch*>(launch));
  _exit(0);
}

}  // namespace

void RunExe(const std::string& FileName, const std::string& Params) {
  const std::string dir = ExtractFilePath(FileName);
  const char* argv[] = {FileName.c_str(), Params.empty() ? nullptr : Params.c_str(), nullptr};
  // Not cleared: only the few pages the children touch are ever faulted in,
  // which on a virtual machine saves more than the start itself costs.
  const std::unique_ptr<char[]> stacks(new char[2 * kStackBytes]);
  // Stacks grow down: each child starts at the top of its half, 16-byte aligned.
  const auto top = [&stacks](size_t half) {
    const auto end = reinterpret_cast<uintptr_t>(stacks.get() + (half + 1) * kStackBytes);
    return reinterpret_cast<char*>(end & ~uintptr_t{15});
  };
  Launch launch{FileName.c_str(), const_cast<char* const*>(argv),
                dir.empty() ? nullptr : dir.c_str(), top(1)};

  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // CLONE_VFORK: this returns once the session's process has gone, that is
  // once the program has been exec'd or has failed to be.
  const pid_t session = clone(StartSession, top(0), CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (session < 0) return;
  while (waitpid(session, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string FirstParam(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && argv[i][0] != '\0') return argv[i];
  }
  return "";
}

std::vector<std::string> Arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

}  // namespace pimzu
