#include "files/FileOpsU.h"

namespace pimzu {

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  std::string bytes;
  FileTime lastWrite;
  const bool read = ReadRegularFile(path, static_cast<int64_t>(maxBytes), lastWrite,
                                    [&bytes](std::string_view block) {
                                      bytes.append(block);
                                      return true;
                                    });
  if (!read) return std::nullopt;
  return bytes;
}

}  // namespace pimzu
