// Which authority a server's TLS certificate must lead to: the system's
// store, unless the publisher pinned their own for their update server.
#pragma once

#include <string>

namespace pimzu {

// From here on, a certificate of this host (any letter case) must lead to
// the authority in pem; an empty pem gives the host back to the system's store.
void PinAuthority(const std::string& host, const std::string& pem);
// The PEM pinned for the host, or "" for the system's store.
std::string PinnedAuthority(const std::string& host);

}  // namespace pimzu
