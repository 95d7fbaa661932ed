#include "files/FileOpsU.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/UniqueFd.h"

namespace pimzu {

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsReadOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool RemoveEntry(const std::string& path, std::string& error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  }
  const int removed = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
  if (removed != 0 && errno != ENOENT) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool ReadRegularFile(const std::string& path, int64_t maxBytes, FileTime& lastWrite,
                     const std::function<bool(std::string_view)>& consume) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
    return false;
  }
  // A time beyond the count is no time: at worst a later run downloads again.
  lastWrite = FromTimespec(st.st_mtim).value_or(FileTime{});
  // A small file takes a small buffer.
  std::string block(static_cast<size_t>(std::min<int64_t>(maxBytes, (1 << 20) - 1) + 1), '\0');
  int64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    total += n;
    if (total > maxBytes || !consume(std::string_view(block.data(), static_cast<size_t>(n)))) {
      return false;
    }
  }
}

}  // namespace pimzu
