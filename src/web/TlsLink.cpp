#include "web/TlsLink.h"

#include "web/TlsSession.h"

namespace pimzu {

TlsLink::TlsLink(Events events)
    : events_(std::move(events)),
      tcp_(TcpLink::Events{
          .data = [this](std::string_view bytes) { Received(bytes); },
          .closed = [this](bool orderly, const std::string& reason) { Ended(orderly, reason); },
          .failed = [this](const std::string& reason) { events_.failed(reason); },
      }) {}

TlsLink::~TlsLink() = default;

void TlsLink::Open(const std::string& host, uint16_t port) {
  if (!closed_) tcp_.Open(host, port);
}

void TlsLink::Send(std::string bytes) {
  if (closed_) return;
  if (!tls_) return tcp_.Send(std::move(bytes));
  if (!tls_->Established()) {
    held_ += bytes;
    return;
  }
  TlsSession::Output out = tls_->Send(bytes);
  if (!out.error.empty()) return Refuse(out.error);
  tcp_.Send(std::move(out.toServer));
}

bool TlsLink::Resumed() const {
  return tls_ && tls_->Resumed();
}

void TlsLink::Secure(const std::string& host, uint16_t port, const std::string& pinnedPem) {
  if (closed_) return;
  host_ = host;
  tls_ = std::make_unique<TlsSession>(host, port, pinnedPem);
  TlsSession::Output out = tls_->Start();
  if (!out.error.empty()) return Refuse(out.error);
  tcp_.Send(std::move(out.toServer));
}

void TlsLink::Close() {
  closed_ = true;
  tcp_.Close();
}

void TlsLink::Received(std::string_view bytes) {
  if (!tls_) return events_.data(bytes);
  if (sessionClosed_) return;
  const bool wasEstablished = tls_->Established();
  TlsSession::Output out = tls_->Receive(bytes);
  if (!out.toServer.empty()) tcp_.Send(std::move(out.toServer));
  if (!out.error.empty()) return Refuse(out.error);
  if (!wasEstablished && tls_->Established() && !held_.empty()) {
    TlsSession::Output sealed = tls_->Send(held_);
    held_.clear();
    if (!sealed.error.empty()) return Refuse(sealed.error);
    tcp_.Send(std::move(sealed.toServer));
  }
  if (!out.plain.empty()) {
    events_.data(out.plain);
    if (closed_) return;
  }
  if (out.closed) {
    sessionClosed_ = true;
    events_.closed(true, "Connection closed");
  }
}

// A TLS session that ends without the server saying so may have been cut
// short by anyone on the way: never an orderly end.
void TlsLink::Ended(bool orderly, const std::string& reason) {
  if (!tls_) return events_.closed(orderly, reason);
  if (sessionClosed_) return;
  if (!tls_->Established()) {
    return Refuse("TLS with " + host_ +
                  " failed: the server closed the connection in the handshake");
  }
  events_.closed(false, orderly ? "Connection closed without the end of the TLS session" : reason);
}

void TlsLink::Refuse(const std::string& reason) {
  tcp_.Close();
  closed_ = true;
  events_.refused(reason);
}

}  // namespace pimzu
