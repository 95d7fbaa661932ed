// Logging in to a proxy with the user's own credentials, with no prompt, as
// browsers do on company networks: Negotiate, then NTLM, through the system's
// security package (SSPI on Windows; no such login elsewhere).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimzu {

class TProxyLogin {
 public:
  virtual ~TProxyLogin() = default;
  // "Negotiate" or "NTLM": what the tokens are sent as.
  virtual const std::string& Scheme() const = 0;
  // The next token (base64) for the proxy's challenge (base64; empty for the
  // first one); nothing when the exchange cannot go on.
  virtual std::optional<std::string> Next(std::string_view challenge) = 0;
};

// A login for a proxy that offers these schemes (the first word of each of
// its Proxy-Authenticate values); nothing when it offers none this system can
// do, or the user has no credentials for it.
std::unique_ptr<TProxyLogin> StartProxyLogin(const std::vector<std::string>& offered,
                                             const std::string& proxyHost);

}  // namespace pimzu
