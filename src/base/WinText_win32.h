// Text at the Windows API: UTF-8 inside the program, UTF-16 at every call.
#pragma once

#include <string>
#include <string_view>

namespace pimzu {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// The system's own text for an error code, such as GetLastError's.
std::string SystemMessage(unsigned long error);

}  // namespace pimzu
