// Where a response body goes: memory for a page, a file for a download.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pimzu {

class TStream {
 public:
  virtual ~TStream() = default;
  // Appends at the end; false when the bytes could not all be stored.
  virtual bool Write(std::string_view bytes) = 0;
};

class TMemoryStream : public TStream {
 public:
  bool Write(std::string_view bytes) override;
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

class TFileStream : public TStream {
 public:
  // Creates the file, or empties it, for reading and writing, and holds an
  // exclusive lock on it while the stream lives. Nothing and a reason on failure.
  static std::unique_ptr<TFileStream> Create(const std::string& path, std::string& error);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  bool Write(std::string_view bytes) override;

 private:
  explicit TFileStream(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace pimzu
