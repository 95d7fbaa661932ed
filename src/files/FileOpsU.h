// The questions the update asks of the install folder's entries, with this
// platform's notion of a read-only file: one with no write permission bit
// set, whoever runs us.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/FileTime.h"

namespace pimzu {

// True for an existing file; a directory of that name does not count.
bool FileExists(const std::string& path);
bool IsReadOnly(const std::string& path);
// Removes whatever entry has this name, never what a link points to: a file,
// a link, a FIFO, or a directory when it is empty. On this platform the
// folder's permissions decide, not the entry's. True when nothing is left;
// the system's reason otherwise.
bool RemoveEntry(const std::string& path, std::string& error);
// The whole of a regular file of at most maxBytes, read without following a
// link or waiting on a FIFO; nothing otherwise.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes);
// A regular file of at most maxBytes, block by block to consume, read as
// ReadSmallFile reads, and its last-write time as that open file has it.
// False when it is no such file, a read fails, or consume says stop.
bool ReadRegularFile(const std::string& path, int64_t maxBytes, FileTime& lastWrite,
                     const std::function<bool(std::string_view)>& consume);

}  // namespace pimzu
