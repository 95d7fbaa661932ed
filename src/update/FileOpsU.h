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

}  // namespace pimzu
