#include "web/TcpLink.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <cerrno>
#include <cstring>

namespace pimzu {
namespace {

constexpr size_t kReadBlock = 256 * 1024;
// Bytes read in one go before the event loop gets its turn again, so timers
// and the cancel button stay live on a fast connection.
constexpr size_t kReadBurst = 4 * 1024 * 1024;

}  // namespace

TcpLink::TcpLink(Events events) : events_(std::move(events)), buffer_(kReadBlock) {}

TcpLink::~TcpLink() { Close(); }

void TcpLink::Open(const std::string& host, uint16_t port) {
  port_ = port;
  const QString name = QString::fromStdString(host);
  if (QHostAddress literal; literal.setAddress(name)) return Resolved({literal});
  // A lookup cannot really be stopped: Close only stops waiting for it, and its
  // answer is then dropped (lookupWanted_).
  lookupWanted_ = true;
  QHostInfo::lookupHost(name, &context_, [this](const QHostInfo& info) {
    if (!lookupWanted_) return;
    lookupWanted_ = false;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
      events_.failed("can't resolve hostname to IP address");
      return;
    }
    const auto list = info.addresses();
    Resolved({list.begin(), list.end()});
  });
}

void TcpLink::Resolved(const std::vector<QHostAddress>& addresses) {
  addresses_ = addresses;
  nextAddress_ = 0;
  lastError_ = "Connection refused";
  TryNextAddress();
}

void TcpLink::TryNextAddress() {
  Drop();
  while (nextAddress_ < addresses_.size()) {
    const QHostAddress& address = addresses_[nextAddress_++];
    sockaddr_storage sa{};
    socklen_t len = 0;
    bool ok = false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
      auto* in = reinterpret_cast<sockaddr_in*>(&sa);
      in->sin_family = AF_INET;
      in->sin_port = htons(port_);
      in->sin_addr.s_addr = htonl(address.toIPv4Address(&ok));
      len = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port_);
      const Q_IPV6ADDR raw = address.toIPv6Address();
      std::memcpy(&in6->sin6_addr, raw.c, sizeof raw.c);
      in6->sin6_scope_id = address.scopeId().toUInt();
      len = sizeof(sockaddr_in6);
      ok = true;
    }
    if (!ok) continue;
    fd_ = socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      lastError_ = std::strerror(errno);
      continue;
    }
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 && errno != EINPROGRESS) {
      lastError_ = std::strerror(errno);
      Drop();
      continue;
    }
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, &context_,
                     [this] { Writable(); });
    return;
  }
  events_.failed(lastError_);
}

void TcpLink::Send(std::string bytes) {
  outgoing_ += bytes;
  if (connected_ && writeNotifier_) writeNotifier_->setEnabled(true);
}

void TcpLink::Writable() {
  if (!connected_) {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
      lastError_ = std::strerror(error);
      return TryNextAddress();
    }
    connected_ = true;
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, &context_,
                     [this] { Readable(); });
    events_.connected();
    if (fd_ < 0) return;
  }
  while (!outgoing_.empty()) {
    const ssize_t n = send(fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      // The peer is gone; what it sent before is read and the close reported there.
      outgoing_.clear();
      break;
    }
    outgoing_.erase(0, static_cast<size_t>(n));
  }
  writeNotifier_->setEnabled(false);
}

void TcpLink::Readable() {
  size_t taken = 0;
  while (fd_ >= 0 && taken < kReadBurst) {
    const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      events_.data(std::string_view(buffer_.data(), static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    const bool orderly = n == 0;
    const std::string reason = orderly ? "Connection closed" : std::strerror(errno);
    Drop();
    events_.closed(orderly, reason);
    return;
  }
}

void TcpLink::Drop() {
  // A notifier may be the one whose signal is running now: it is kept, disabled,
  // until the link goes.
  for (auto* notifier : {&readNotifier_, &writeNotifier_}) {
    if (!*notifier) continue;
    (*notifier)->setEnabled(false);
    retired_.push_back(std::move(*notifier));
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  connected_ = false;
}

void TcpLink::Close() {
  lookupWanted_ = false;
  outgoing_.clear();
  Drop();
}

}  // namespace pimzu
