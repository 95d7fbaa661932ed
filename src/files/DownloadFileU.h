// A file the update writes beside the copy it may replace: the download, and
// the signature kept with the installed copy. It is this run's alone from its
// creation to its rename: whatever had its name is removed first, it is made
// afresh and never through a link, and every later step works on the one open
// file. Unless it is kept or has taken its place, it goes with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/AppEnd.h"
#include "base/FileTime.h"
#include "base/Streams.h"
#include "files/WriteFollowerU.h"

namespace pimzu {

class TDownloadFile : public TStream {
 public:
  explicit TDownloadFile(std::string path);
  ~TDownloadFile() override;
  TDownloadFile(const TDownloadFile&) = delete;
  TDownloadFile& operator=(const TDownloadFile&) = delete;

  const std::string& Path() const { return path_; }

  // Asked before Create: the file is followed while it is written (see
  // TWriteFollower), its bytes handed to consume if that is not empty.
  void Follow(std::function<void(std::string_view)> consume);
  // Asked once the file is made, for a consumer known only then: its bytes go
  // to consume from the first one, those written so far read back.
  void Consume(std::function<void(std::string_view)> consume);
  // A Write that would take the file past maxBytes, or leave less than
  // reserveBytes free on its file system (looked at once a MiB written), fails
  // instead: a body without a length must not fill the disk.
  void Bound(int64_t maxBytes, int64_t reserveBytes);
  // A file of length bytes would stay within those bounds and the free space
  // (of which what it holds already takes none).
  bool Fits(int64_t length) const;
  // Removes whatever entry has the name (a directory only when it is empty),
  // then creates the file, empty, open for reading and writing; the system's
  // reason on failure.
  bool Create(std::string& error);
  // Opens the bytes an earlier run kept under the name, to go on writing at
  // their end: only a regular file of the user's own with one name, reached
  // through no link, within the bound's largest size (on Linux also nobody
  // else's to write). Nothing follows it until Consume. Why not, on failure.
  bool OpenKept(std::string& error);
  // Empties it, to be written afresh from its start; its follower goes too.
  bool Restart();
  // Gives it another name in its folder, and goes on with it there: the part
  // of a release kept for a later run, or taken up again. It touches no
  // copy, so the end being asked for does not stop it.
  bool RenameTo(const std::string& to);
  // Bytes it holds.
  int64_t Size() const { return size_; }
  bool Write(std::string_view bytes) override;
  // Waits until the follower has taken every byte written; false when it
  // could not read them back. True when nothing follows the file.
  bool FinishFollowing();
  // Nobody has written to the file since its last Write: its size and its
  // change time are still those that write left.
  bool UnchangedSinceWritten() const;

  // Bytes its file system has free for it; -1 when that cannot be told.
  int64_t FreeSpace() const;
  // Its bytes from the start, block by block, as the file holds them.
  bool ReadBack(const std::function<void(std::string_view)>& consume) const;
  // Gives it Time as its last-write time; true only when the file system
  // keeps exactly that time.
  bool Stamp(FileTime time);
  // Readies it to take replaced's place: where files have permission bits,
  // those of the file there (never of a link's target), without set-id,
  // sticky and group or other write bits, or fallbackMode less the umask when
  // there is no such file. Then its data goes to disk.
  bool Seal(const std::string& replaced, mode_t fallbackMode);
  // Renames it over `to` in one step, if the entry at its path is still the
  // file it made and the end has not been asked for, and makes the rename
  // durable. Killed around it, the process leaves `to` as it was or renamed.
  bool MoveTo(const std::string& to);
  // The entry at its path is still the file it made.
  bool StillOurs() const;
  // It stays on disk when the object goes.
  void Keep();

 private:
  // This platform's open file, and what it knows of the file's state.
  struct Native;

  // Write may add `more` bytes within the bounds.
  bool RoomFor(size_t more) const;
  // This platform's: a read at an offset that moves no file position.
  int64_t ReadAt(char* into, int64_t size, int64_t offset) const;
  // Once the file is made, if it is to be followed; without a write-back to
  // start and with nothing to consume, there is nothing to follow.
  void StartFollowing();
  std::unique_ptr<TWriteFollower> FollowerFor(std::function<void(std::string_view)> consume);

  std::string path_;
  std::unique_ptr<Native> native_;
  int64_t size_ = 0;
  int64_t maxBytes_ = std::numeric_limits<int64_t>::max();
  int64_t reserveBytes_ = 0;
  // Starts this platform's write-back of bytes written, ahead of the final
  // flush; none where that flush does it all.
  std::function<void(int64_t offset, int64_t size)> writeBack_;
  // Set by Follow: what consumes the bytes, perhaps nothing.
  std::optional<std::function<void(std::string_view)>> follow_;
  // Declared after the file it reads: it stops before that is closed.
  std::unique_ptr<TWriteFollower> follower_;
  // Should the process be ended before the object goes.
  std::optional<AbruptEndRemoval> removal_;
  // Kept, or moved into its place: the file is not removed with the object.
  bool stays_ = false;
};

// The permission bits Seal gives: those of the file replaced, less set-id,
// sticky and group or other write; fallback less umask when there is none.
mode_t NewCopyMode(std::optional<mode_t> replacedMode, mode_t fallback, mode_t umask);

}  // namespace pimzu
