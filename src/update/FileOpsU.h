// The file operations the update needs, with this platform's notion of a
// read-only file: one with no write permission bit set, whoever runs us.
#pragma once

#include <string>

namespace pimzu {

// True for an existing file; a directory of that name does not count.
bool FileExists(const std::string& path);
bool IsReadOnly(const std::string& path);
// Removes a file, refusing a read-only one as the system refuses to delete it elsewhere.
bool DeleteFile(const std::string& path);

// An exclusive lock on a lock file, held while the object lives. Busy: another
// process holds it. A lock file that cannot be made at all is not busy: the
// work it guards then fails, and says so, on its own.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};

// Readies a new copy for its place: the permission bits of the file it will
// replace (0755 when there is none), its data on disk.
bool PrepareReplacement(const std::string& newFile, const std::string& oldFile);
// Puts newFile in oldFile's place in one atomic step, and makes the rename
// itself durable. The old copy stays whole if this fails.
bool ReplaceFile(const std::string& newFile, const std::string& oldFile);

}  // namespace pimzu
