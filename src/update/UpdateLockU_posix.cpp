#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/DirUnit.h"
#include "base/UniqueFd.h"
#include "update/UpdateLockU.h"

namespace pimzu {
namespace {

struct LockAccess {
  mode_t mode;
  gid_t group;  // -1: left as it is
};

// Read and write for each class of user that may write the folder, and for
// nobody else: whoever may not replace the copy cannot even open the file.
// The class "group" is the folder's group, not the creating user's. In a
// sticky folder only a file's owner may replace it: the lock is its owner's.
LockAccess AccessFor(const std::string& path) {
  const std::string dir = ExtractFilePath(path);
  struct stat st;
  LockAccess access{S_IRUSR | S_IWUSR, static_cast<gid_t>(-1)};
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return access;
  access.group = st.st_gid;
  if (st.st_mode & S_ISVTX) return access;
  if (st.st_mode & S_IWGRP) access.mode |= S_IRGRP | S_IWGRP;
  if (st.st_mode & S_IWOTH) access.mode |= S_IROTH | S_IWOTH;
  return access;
}

// Gives a lock file of ours that access; a group it cannot be given (the user
// is not of the folder's group) is let in by no one.
void Restrict(int fd, const struct stat& st, LockAccess access) {
  if (access.group != static_cast<gid_t>(-1) && st.st_gid != access.group &&
      fchown(fd, static_cast<uid_t>(-1), access.group) != 0) {
    access.mode &= ~mode_t{S_IRGRP | S_IWGRP};
  }
  if ((st.st_mode & 0777) != access.mode) fchmod(fd, access.mode);
}

// A regular file under that name, open for writing; never through a link.
UniqueFd OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const LockAccess access = AccessFor(path);
  UniqueFd fd(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  if (!fd.ok()) {
    if (errno != EEXIST) return fd;
    fd = UniqueFd(open(path.c_str(), kFlags));
  }
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  // A lock file an older updater left open to others is closed to them now.
  if (st.st_uid == geteuid()) Restrict(fd.get(), st, access);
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
