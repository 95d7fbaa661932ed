// What only Windows asks of the program's folder before the elevated step
// works in it.
#pragma once

#include <windows.h>

namespace pimzu {

// Whether a folder's security descriptor lets anyone but the administrators,
// the system or the installer's service add a file or a folder to it, or
// change its list: an entry that grants that (not one only for what is made
// inside), an owner who is none of them, or no list at all.
bool OthersMayCreateUnder(PSECURITY_DESCRIPTOR sd);

}  // namespace pimzu
