// The hidden window that hears logoff, shutdown and close requests: its
// class, by which other programs (the tests, an installer) can find it.
#pragma once

namespace pimzu {

inline constexpr wchar_t kEndWindowClass[] = L"pimzu_l.end";

}  // namespace pimzu
