#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/FdWatch.h"
#include "base/UniqueFd.h"
#include "web/TcpLink.h"

namespace pimzu {
namespace {

constexpr size_t kReadBlock = 256 * 1024;
// Bytes read in one go before the event loop gets its turn again, so timers
// and the cancel button stay live on a fast connection.
constexpr size_t kReadBurst = 4 * 1024 * 1024;
constexpr char kNotResolved[] = "can't resolve hostname to IP address";

struct Address {
  sockaddr_storage storage;
  socklen_t length;
};

// Nothing when the name does not resolve; flags as for getaddrinfo.
std::optional<std::vector<Address>> Resolve(const std::string& host, uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  std::vector<Address> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    Address address{};
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

// A name lookup on a thread of its own: getaddrinfo cannot be interrupted,
// and a lookup the link no longer waits for must hold up nothing (neither
// the event loop, nor the end of the process). It says it is done on an eventfd.
struct Lookup {
  UniqueFd done{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::mutex mutex;
  std::optional<std::vector<Address>> addresses;
};

}  // namespace

struct TcpLink::Impl {
  explicit Impl(Events events) : events_(std::move(events)), buffer_(new char[kReadBlock]) {}
  ~Impl() { Close(); }

  void Open(const std::string& host, uint16_t port);
  void Send(std::string bytes);
  void Close();
  void Resolved(std::vector<Address> addresses);
  void TryNextAddress();
  void Writable();
  void Readable();
  void Retire(std::unique_ptr<TFdWatch>& watch);
  void Drop();

  Events events_;
  std::shared_ptr<Lookup> lookup_;
  std::unique_ptr<TFdWatch> lookupWatch_;
  std::vector<Address> addresses_;
  size_t nextAddress_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  std::string lastError_;
  std::string outgoing_;
  std::unique_ptr<TFdWatch> readWatch_;
  std::unique_ptr<TFdWatch> writeWatch_;
  // A watch may be the one whose callback runs now: it is kept, disabled,
  // until the link goes.
  std::vector<std::unique_ptr<TFdWatch>> retired_;
  // Not cleared: recv fills what is read, and a short answer then touches a
  // page or two of it rather than all of them.
  std::unique_ptr<char[]> buffer_;
};

TcpLink::TcpLink(Events events) : impl_(std::make_unique<Impl>(std::move(events))) {}
TcpLink::~TcpLink() = default;
void TcpLink::Open(const std::string& host, uint16_t port) {
  impl_->Open(host, port);
}
void TcpLink::Send(std::string bytes) {
  impl_->Send(std::move(bytes));
}
void TcpLink::Close() {
  impl_->Close();
}

void TcpLink::Impl::Open(const std::string& host, uint16_t port) {
  if (auto literal = Resolve(host, port, AI_NUMERICHOST | AI_NUMERICSERV)) {
    return Resolved(std::move(*literal));
  }
  lookup_ = std::make_shared<Lookup>();
  if (host.empty() || !lookup_->done.ok()) return events_.failed(kNotResolved);
  // AI_IDN: a name in another script goes to DNS in its ASCII form.
  std::thread([lookup = lookup_, host, port] {
    auto addresses = Resolve(host, port, AI_ADDRCONFIG | AI_NUMERICSERV | AI_IDN);
    {
      const std::lock_guard lock(lookup->mutex);
      lookup->addresses = std::move(addresses);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(lookup->done.get(), &one, sizeof one);
  }).detach();
  lookupWatch_ = std::make_unique<TFdWatch>(lookup_->done.get(), TFdWatch::Kind::Read, [this] {
    Retire(lookupWatch_);
    std::optional<std::vector<Address>> addresses;
    {
      const std::lock_guard lock(lookup_->mutex);
      addresses = std::move(lookup_->addresses);
    }
    lookup_.reset();
    if (!addresses || addresses->empty()) return events_.failed(kNotResolved);
    Resolved(std::move(*addresses));
  });
}

void TcpLink::Impl::Resolved(std::vector<Address> addresses) {
  addresses_ = std::move(addresses);
  nextAddress_ = 0;
  lastError_ = "Connection refused";
  TryNextAddress();
}

void TcpLink::Impl::TryNextAddress() {
  Drop();
  while (nextAddress_ < addresses_.size()) {
    const Address& address = addresses_[nextAddress_++];
    fd_ = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      lastError_ = std::strerror(errno);
      continue;
    }
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 &&
        errno != EINPROGRESS) {
      lastError_ = std::strerror(errno);
      Drop();
      continue;
    }
    writeWatch_ = std::make_unique<TFdWatch>(fd_, TFdWatch::Kind::Write, [this] { Writable(); });
    return;
  }
  events_.failed(lastError_);
}

void TcpLink::Impl::Send(std::string bytes) {
  outgoing_ += bytes;
  if (connected_ && writeWatch_) writeWatch_->SetEnabled(true);
}

void TcpLink::Impl::Writable() {
  if (!connected_) {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
      lastError_ = std::strerror(error);
      return TryNextAddress();
    }
    connected_ = true;
    readWatch_ = std::make_unique<TFdWatch>(fd_, TFdWatch::Kind::Read, [this] { Readable(); });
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
  writeWatch_->SetEnabled(false);
}

void TcpLink::Impl::Readable() {
  size_t taken = 0;
  while (fd_ >= 0 && taken < kReadBurst) {
    const ssize_t n = recv(fd_, buffer_.get(), kReadBlock, 0);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      events_.data(std::string_view(buffer_.get(), static_cast<size_t>(n)));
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

void TcpLink::Impl::Retire(std::unique_ptr<TFdWatch>& watch) {
  if (!watch) return;
  watch->SetEnabled(false);
  retired_.push_back(std::move(watch));
}

void TcpLink::Impl::Drop() {
  Retire(readWatch_);
  Retire(writeWatch_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  connected_ = false;
}

void TcpLink::Impl::Close() {
  Retire(lookupWatch_);
  lookup_.reset();
  outgoing_.clear();
  Drop();
}

}  // namespace pimzu
