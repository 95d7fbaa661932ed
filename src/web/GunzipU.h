// Decoding a page body that arrives with the gzip content coding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pimzu {

// Decodes the one gzip member at the start of In into Out. The header is
// skipped as its flag byte says; the trailer (CRC-32, length) is not checked
// and may be missing; deflate data that ends early gives what was decoded up
// to there; bytes after the deflate data are ignored. Throws
// std::runtime_error, leaving Out as it was: "Decompression error" for
// deflate data zlib rejects, "Truncated gzip header" or "Not gzip data" for a
// bad header, and "Decoded page too large" as soon as more than MaxOut bytes
// would come out.
void Gunzip(std::string_view In, std::string& Out, size_t MaxOut);

}  // namespace pimzu
