#include "update/FileMTimeU.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pimzu {
namespace {

// O_NONBLOCK so that a FIFO or device in the file's place cannot stall the caller.
class OpenFile {
 public:
  OpenFile(const std::string& name, int access)
      : fd_(open(name.c_str(), access | O_NONBLOCK | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void GetFileMTime(const std::string& FileName, FileTime& Time) {
  const OpenFile file(FileName, O_RDONLY);
  if (!file.ok()) return;
  struct stat st;
  // A time the count cannot hold is as unknown as one that cannot be read.
  Time = fstat(file.fd(), &st) == 0 ? FromTimespec(st.st_mtim).value_or(FileTime{}) : FileTime{};
}

bool SetFileMTime(const std::string& FileName, FileTime Time) {
  const OpenFile file(FileName, O_WRONLY);
  if (!file.ok()) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(Time)};
  return futimens(file.fd(), times) == 0;
}

}  // namespace pimzu
