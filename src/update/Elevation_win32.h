// What only Windows asks of the program's folder before the elevated step
// works in it.
#pragma once

#include <windows.h>

namespace pimzu {

// Whether a folder's security descriptor lets anyone but the administrators,
// the system or the installer's service add a file or a folder to it, or
// change its list: a plain grant of that to anyone else, or any other kind of
// grant of it (conditional, for an object type) whoever it names (not one
// only for what is made inside); an owner who is none of them; no list at all.
bool OthersMayCreateUnder(PSECURITY_DESCRIPTOR sd);

}  // namespace pimzu
