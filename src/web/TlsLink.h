// A connection to a server whose bytes go in TLS from the moment Secure() is
// asked for: at once for an https server, or once a proxy's tunnel stands.
// The TLS session rides on TcpLink's own events, so the event loop, an abort
// and the request's deadlines hold for the handshake as for any byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "web/TcpLink.h"

namespace pimzu {

class TlsSession;

class TlsLink {
 public:
  struct Events {
    // Plain bytes from the server.
    std::function<void(std::string_view)> data;
    // The server closed (orderly: a TLS session must have said it ends) or
    // the connection broke.
    std::function<void(bool orderly, const std::string& reason)> closed;
    // No connection could be made.
    std::function<void(const std::string& reason)> failed;
    // TLS failed: the certificate, the protocol, or a broken session.
    std::function<void(const std::string& reason)> refused;
  };

  explicit TlsLink(Events events);
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // May report a failure before it returns.
  void Open(const std::string& host, uint16_t port);
  // Bytes for the server: in the clear before Secure(), sealed after it (held
  // until the handshake has ended).
  void Send(std::string bytes);
  // From here on, TLS with the server named host at port, trusting the
  // pinned authority (PEM) alone, or the system's store when it is empty.
  void Secure(const std::string& host, uint16_t port, const std::string& pinnedPem);
  // The TLS handshake resumed an earlier session of this run's.
  bool Resumed() const;
  // No event follows.
  void Close();

 private:
  void Received(std::string_view bytes);
  void Ended(bool orderly, const std::string& reason);
  void Refuse(const std::string& reason);

  Events events_;
  TcpLink tcp_;
  std::unique_ptr<TlsSession> tls_;
  std::string host_;
  std::string held_;
  bool sessionClosed_ = false;
  bool closed_ = false;
};

}  // namespace pimzu
