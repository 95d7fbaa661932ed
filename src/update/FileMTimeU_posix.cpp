#include "update/FileMTimeU.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"

namespace pimzu {
namespace {

// O_NONBLOCK so that a FIFO or device in the file's place cannot stall the caller.
UniqueFd OpenFile(const std::string& name, int access) {
  return UniqueFd(open(name.c_str(), access | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

void GetFileMTime(const std::string& FileName, FileTime& Time) {
  const UniqueFd file = OpenFile(FileName, O_RDONLY);
  if (!file.ok()) return;
  struct stat st;
  // A time the count cannot hold is as unknown as one that cannot be read.
  Time = fstat(file.get(), &st) == 0 ? FromTimespec(st.st_mtim).value_or(FileTime{}) : FileTime{};
}

bool SetFileMTime(const std::string& FileName, FileTime Time) {
  const UniqueFd file = OpenFile(FileName, O_WRONLY);
  if (!file.ok()) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(Time)};
  return futimens(file.get(), times) == 0;
}

}  // namespace pimzu
