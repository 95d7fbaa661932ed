#include "base/Streams.h"

namespace pimzu {

bool TMemoryStream::Write(std::string_view bytes) {
  data_.append(bytes);
  return true;
}

}  // namespace pimzu
