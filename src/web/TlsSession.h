// One TLS client session, as bytes: what the server sent goes in, what must
// go to it comes out, with the plain bytes between. It owns no socket, so the
// connection's event loop, aborts and deadlines hold for the handshake too.
// OpenSSL on Linux, SChannel on Windows (TlsSession_<system>.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pimzu {

class TlsSession {
 public:
  struct Output {
    std::string toServer;  // bytes to send, in order
    std::string plain;     // what the server sent, decrypted
    bool closed = false;   // the server ended the session (its close_notify)
    std::string error;     // the session failed, and why; nothing more comes of it
  };

  // host: the name or IP address the server's certificate must be for (a
  // name is also sent as the server name), at port. pinnedPem: when not
  // empty, the authority (a PEM certificate) the server's chain must lead to,
  // and the system's store is not consulted; when empty, the system's store
  // decides. Never older than TLS 1.2 (on Windows, TLS 1.2 itself: newer
  // versions can only be asked for in ways Windows 7 does not know). A later
  // session with the same server in the same run resumes an earlier one
  // where the server allows it, which saves the certificate's exchange (and
  // a round trip under TLS 1.2): with OpenSSL, one of the same host, port and
  // trust, whose certificate was checked in full; with SChannel, one of the
  // same host name, whose certificate is checked again against this trust.
  TlsSession(const std::string& host, uint16_t port, const std::string& pinnedPem);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The handshake's first bytes.
  Output Start();
  // Bytes that came from the server, in any pieces.
  Output Receive(std::string_view bytes);
  // Plain bytes for the server, sealed into toServer; only once Established().
  Output Send(std::string_view plain);
  // The handshake has ended and the server's certificate was accepted.
  bool Established() const;
  // The handshake resumed an earlier session of this run's.
  bool Resumed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pimzu
