#include "update/FileOpsU.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace pimzu
