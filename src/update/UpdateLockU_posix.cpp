#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/UniqueFd.h"
#include "launcher/DirUnit.h"
#include "update/UpdateLockU.h"

namespace pimzu {
namespace {

// Read and write for each class of user that may write the folder, and for
// nobody else: whoever may not replace the copy cannot even open the file.
mode_t LockFileMode(const std::string& path) {
  const std::string dir = ExtractFilePath(path);
  struct stat st;
  mode_t mode = S_IRUSR | S_IWUSR;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) == 0) {
    if (st.st_mode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (st.st_mode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
  }
  return mode;
}

// A regular file under that name, open for writing; never through a link.
UniqueFd OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const mode_t mode = LockFileMode(path);
  UniqueFd fd(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  if (fd.ok()) {
    fchmod(fd.get(), mode);
    return fd;
  }
  if (errno != EEXIST) return fd;
  fd = UniqueFd(open(path.c_str(), kFlags));
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  // A lock file an older updater left open to readers is closed to them now.
  if (st.st_uid == geteuid() && (st.st_mode & 0777) != mode) fchmod(fd.get(), mode);
  return fd;
}

}  // namespace

struct TUpdateLock::Native {
  UniqueFd fd;
};

TUpdateLock::TUpdateLock(const std::string& path, int waitMs) : native_(Open(path)) {
  Take(waitMs);
}

TUpdateLock::~TUpdateLock() = default;

std::unique_ptr<TUpdateLock::Native> TUpdateLock::Open(const std::string& path) {
  UniqueFd fd = OpenLockFile(path);
  if (!fd.ok()) return nullptr;
  return std::make_unique<Native>(Native{std::move(fd)});
}

// flock, so that the lock goes with the process however it ends.
TUpdateLock::State TUpdateLock::TryLock(Native& native) {
  if (flock(native.fd.get(), LOCK_EX | LOCK_NB) == 0) return State::Held;
  return errno == EWOULDBLOCK ? State::StillBusy : State::Failed;
}

}  // namespace pimzu
