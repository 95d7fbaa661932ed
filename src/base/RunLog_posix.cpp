#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/RunLog.h"
#include "base/RunLogFile.h"
#include "base/UniqueFd.h"

namespace pimzu {
namespace {

struct OpenLog {
  UniqueFd fd;
  std::string path;
};

// Never destroyed: a line may still be logged while the process exits. The
// logic's thread alone uses it, so it takes no lock.
OpenLog& TheLog() {
  static OpenLog* log = new OpenLog;
  return *log;
}

// Each missing folder for this user alone, from the first that is missing
// down; one mkdir when they all are there.
bool MakeFolders(const std::string& dir) {
  if (dir.empty()) return false;
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  return MakeFolders(dir.substr(0, slash)) && (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
}

// O_NONBLOCK: a FIFO planted at the name would otherwise hold the run up.
UniqueFd OpenForAppending(const std::string& path) {
  return UniqueFd(
      open(path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
}

// The XDG rule: a value that is not an absolute path is not to be used.
std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : "";
}

}  // namespace

std::string DefaultRunLogPath() {
  std::string state = AbsoluteVariable("XDG_STATE_HOME");
  if (state.empty()) {
    const std::string home = AbsoluteVariable("HOME");
    if (home.empty()) return "";
    state = home + "/.local/state";
  }
  while (!state.empty() && state.back() == '/') state.pop_back();
  return state + "/pimzu_l/pimzu_l.log";
}

namespace runlog {

int64_t Open(const std::string& path) {
  OpenLog& log = TheLog();
  log = OpenLog();
  if (path.empty()) return -1;
  UniqueFd fd = OpenForAppending(path);
  if (!fd.ok() && errno == ENOENT) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && MakeFolders(path.substr(0, slash))) {
      fd = OpenForAppending(path);
    }
  }
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  log.fd = std::move(fd);
  log.path = path;
  return static_cast<int64_t>(st.st_size);
}

bool IsOpen() {
  return TheLog().fd.ok();
}

// By name: the entry is the file just opened, unless something took its
// place since, and a rename moves a link rather than what it points to.
bool MoveAside(const std::string& to) {
  const OpenLog& log = TheLog();
  return log.fd.ok() && rename(log.path.c_str(), to.c_str()) == 0;
}

// A failed or short write is let go: the run goes on as without a log.
void Append(std::string_view bytes) {
  const OpenLog& log = TheLog();
  if (!log.fd.ok()) return;
  [[maybe_unused]] const ssize_t written = write(log.fd.get(), bytes.data(), bytes.size());
}

}  // namespace runlog
}  // namespace pimzu
