#include "update/FileOpsU.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/DirUnit.h"

namespace pimzu {

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsReadOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool DeleteFile(const std::string& path) {
  if (IsReadOnly(path)) return false;
  return unlink(path.c_str()) == 0;
}

namespace {

bool SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

FileLock::FileLock(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    busy_ = errno == EWOULDBLOCK;
    close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

bool PrepareReplacement(const std::string& newFile, const std::string& oldFile) {
  struct stat st;
  const mode_t mode = stat(oldFile.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  return chmod(newFile.c_str(), mode) == 0 && SyncPath(newFile, O_RDONLY);
}

bool ReplaceFile(const std::string& newFile, const std::string& oldFile) {
  if (rename(newFile.c_str(), oldFile.c_str()) != 0) return false;
  const std::string dir = ExtractFilePath(oldFile);
  SyncPath(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace pimzu
