#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/DirUnit.h"
#include "base/UniqueFd.h"
#include "files/DownloadFileU.h"
#include "files/FileOpsU.h"

namespace pimzu {
namespace {

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void SyncDirectoryOf(const std::string& path) {
  const std::string dir = ExtractFilePath(path);
  const UniqueFd fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) fsync(fd.get());
}

// Should the process be ended abruptly, the file at its name goes, if that
// is still this file.
void ArmRemoval(std::optional<AbruptEndRemoval>& removal, const std::string& path,
                const struct stat& st) {
  removal.emplace([path, device = st.st_dev, inode = st.st_ino] {
    struct stat now;
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode) {
      unlink(path.c_str());
    }
  });
}

// Starts the kernel writing bytes out as they come, so that the final flush
// has little left to wait for.
std::function<void(int64_t, int64_t)> WriteBackOf(int fd) {
  return [fd](int64_t offset, int64_t size) {
    sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
  };
}

}  // namespace

struct TDownloadFile::Native {
  UniqueFd fd;
  // The change time its last Write left.
  timespec changedAt{};
};

mode_t NewCopyMode(std::optional<mode_t> replacedMode, mode_t fallback, mode_t umask) {
  if (!replacedMode) return fallback & ~umask & 0777;
  return *replacedMode & 0777 & ~mode_t{S_IWGRP | S_IWOTH};
}

TDownloadFile::TDownloadFile(std::string path)
    : path_(std::move(path)), native_(std::make_unique<Native>()) {}

TDownloadFile::~TDownloadFile() {
  if (native_->fd.ok() && !stays_ && StillOurs()) unlink(path_.c_str());
}

bool TDownloadFile::Create(std::string& error) {
  if (!RemoveEntry(path_, error)) return false;
  // O_EXCL with O_NOFOLLOW: a link, or anything else that appeared under the
  // name meanwhile, makes this fail rather than lead the file elsewhere.
  native_->fd =
      UniqueFd(open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st;
  if (!native_->fd.ok() || fstat(native_->fd.get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  ArmRemoval(removal_, path_, st);
  writeBack_ = WriteBackOf(native_->fd.get());
  StartFollowing();
  return true;
}

bool TDownloadFile::OpenKept(std::string& error) {
  // O_NONBLOCK: a FIFO under the name must not hold the run up at the open.
  native_->fd = UniqueFd(open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!native_->fd.ok() || fstat(native_->fd.get(), &st) != 0) {
    error = std::strerror(errno);
    native_->fd = UniqueFd();
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_size > maxBytes_ ||
      fcntl(native_->fd.get(), F_SETFL, 0) != 0 ||
      lseek(native_->fd.get(), 0, SEEK_END) != st.st_size) {
    error = "not a file of this user's own, with one name, within the largest download";
    native_->fd = UniqueFd();
    return false;
  }
  size_ = st.st_size;
  native_->changedAt = st.st_ctim;
  ArmRemoval(removal_, path_, st);
  writeBack_ = WriteBackOf(native_->fd.get());
  return true;
}

bool TDownloadFile::Restart() {
  follower_.reset();
  if (ftruncate(native_->fd.get(), 0) != 0 || lseek(native_->fd.get(), 0, SEEK_SET) != 0) {
    return false;
  }
  size_ = 0;
  struct stat st;
  if (fstat(native_->fd.get(), &st) == 0) native_->changedAt = st.st_ctim;
  return true;
}

bool TDownloadFile::RenameTo(const std::string& to) {
  struct stat st;
  if (!StillOurs() || fstat(native_->fd.get(), &st) != 0 ||
      rename(path_.c_str(), to.c_str()) != 0) {
    return false;
  }
  path_ = to;
  if (!stays_) ArmRemoval(removal_, path_, st);
  return true;
}

int64_t TDownloadFile::ReadAt(char* into, int64_t size, int64_t offset) const {
  while (true) {
    const ssize_t n = pread(native_->fd.get(), into, static_cast<size_t>(size), offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool TDownloadFile::Write(std::string_view bytes) {
  const int fd = native_->fd.get();
  if (!RoomFor(bytes.size())) return false;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += n;
  }
  struct stat st;
  if (fstat(fd, &st) == 0) native_->changedAt = st.st_ctim;
  if (follower_) follower_->Written(size_);
  return true;
}

bool TDownloadFile::UnchangedSinceWritten() const {
  struct stat st;
  return fstat(native_->fd.get(), &st) == 0 && st.st_size == size_ &&
         st.st_ctim.tv_sec == native_->changedAt.tv_sec &&
         st.st_ctim.tv_nsec == native_->changedAt.tv_nsec;
}

int64_t TDownloadFile::FreeSpace() const {
  struct statvfs fs;
  if (fstatvfs(native_->fd.get(), &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

bool TDownloadFile::Stamp(FileTime time) {
  const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(time)};
  struct stat st;
  if (futimens(native_->fd.get(), times) != 0 || fstat(native_->fd.get(), &st) != 0) return false;
  const auto kept = FromTimespec(st.st_mtim);
  return kept && Ticks(*kept) == Ticks(time);
}

bool TDownloadFile::Seal(const std::string& replaced, mode_t fallbackMode) {
  struct stat st;
  std::optional<mode_t> replacedMode;
  if (lstat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) replacedMode = st.st_mode;
  return fchmod(native_->fd.get(), NewCopyMode(replacedMode, fallbackMode, CurrentUmask())) == 0 &&
         fsync(native_->fd.get()) == 0;
}

bool TDownloadFile::MoveTo(const std::string& to) {
  if (!removal_ || !removal_->FinishUnlessEnding(
                       [&] { return StillOurs() && rename(path_.c_str(), to.c_str()) == 0; })) {
    return false;
  }
  stays_ = true;
  removal_.reset();
  SyncDirectoryOf(to);
  return true;
}

bool TDownloadFile::StillOurs() const {
  struct stat entry;
  struct stat ours;
  return lstat(path_.c_str(), &entry) == 0 && fstat(native_->fd.get(), &ours) == 0 &&
         entry.st_dev == ours.st_dev && entry.st_ino == ours.st_ino;
}

}  // namespace pimzu
