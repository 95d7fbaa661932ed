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
  UniqueFd folder;
  UniqueFd fd;
  std::string name;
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

// The log's own folder, never through a link, and only when it is this
// user's: run as root with another user's HOME, a folder someone else made
// (or a link to one) would have the log written where they chose.
UniqueFd OpenFolder(const std::string& dir) {
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) return UniqueFd();
  return fd;
}

// O_NONBLOCK: a FIFO planted at the name would otherwise hold the run up.
UniqueFd OpenForAppending(int folder, const std::string& name) {
  return UniqueFd(
      openat(folder, name.c_str(),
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
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return -1;
  const std::string dir = path.substr(0, slash);
  UniqueFd folder = OpenFolder(dir);
  if (!folder.ok() && errno == ENOENT && MakeFolders(dir)) folder = OpenFolder(dir);
  if (!folder.ok()) return -1;
  const std::string name = path.substr(slash + 1);
  UniqueFd fd = OpenForAppending(folder.get(), name);
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  log.folder = std::move(folder);
  log.fd = std::move(fd);
  log.name = name;
  return static_cast<int64_t>(st.st_size);
}

bool IsOpen() {
  return TheLog().fd.ok();
}

// By name in its folder: the entry is the file just opened, unless something
// took its place since, and a rename moves a link rather than what it points
// to. `to` lies in the same folder.
bool MoveAside(const std::string& to) {
  const OpenLog& log = TheLog();
  const std::string name = to.substr(to.find_last_of('/') + 1);
  return log.fd.ok() &&
         renameat(log.folder.get(), log.name.c_str(), log.folder.get(), name.c_str()) == 0;
}

// A failed or short write is let go: the run goes on as without a log.
void Append(std::string_view bytes) {
  const OpenLog& log = TheLog();
  if (!log.fd.ok()) return;
  [[maybe_unused]] const ssize_t written = write(log.fd.get(), bytes.data(), bytes.size());
}

}  // namespace runlog
}  // namespace pimzu
