// Where a response body goes: memory for a page; the download's file is one
// too (files/DownloadFileU).
#pragma once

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

}  // namespace pimzu
