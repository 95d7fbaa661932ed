#include "launcher/RunExeU.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/DirUnit.h"

namespace pimzu {

void RunExe(const std::string& FileName, const std::string& Params) {
  // Everything the children need is made before fork: after it only
  // async-signal-safe calls are allowed.
  const std::string dir = ExtractFilePath(FileName);
  const char* argv[] = {FileName.c_str(), Params.empty() ? nullptr : Params.c_str(), nullptr};

  // Fork twice so the program is adopted by init: it outlives us, and no
  // zombie is left for us to reap.
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    setsid();
    if (fork() == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Dispositions we changed for ourselves would outlive exec.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
      execv(FileName.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
    _exit(0);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string FirstParam(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && argv[i][0] != '\0') return argv[i];
  }
  return "";
}

}  // namespace pimzu
