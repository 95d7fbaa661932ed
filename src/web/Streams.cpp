#include "web/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pimzu {

bool TMemoryStream::Write(std::string_view bytes) {
  data_.append(bytes);
  return true;
}

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // The file is not shared while the attempt writes it; it is emptied only
  // once it is ours. A new file is not
  // truncated: on ext4 that makes its close wait for the data to reach disk.
  struct stat st;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 ||
      (st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    error = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<TFileStream>(new TFileStream(fd));
}

TFileStream::~TFileStream() {
  close(fd_);
}

bool TFileStream::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace pimzu
