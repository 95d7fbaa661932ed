// One TCP connection on Windows: Winsock sockets that report to the event
// window (WSAAsyncSelect), names looked up on a thread of their own that
// posts its answer there.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/EventWindow_win32.h"
#include "base/WinText_win32.h"
#include "web/TcpLink.h"

namespace pimzu {
namespace {

constexpr int kReadBlock = 256 * 1024;
// Bytes read in one go before the event loop gets its turn again, so timers
// and the cancel button stay live on a fast connection.
constexpr size_t kReadBurst = 4 * 1024 * 1024;
constexpr char kNotResolved[] = "can't resolve hostname to IP address";

struct Address {
  sockaddr_storage storage;
  int length;
};

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Nothing when the name does not resolve. Names in any script: the wide
// lookup does what IDN needs.
std::optional<std::vector<Address>> Resolve(const std::string& host, uint16_t port, int flags) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(Wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  std::vector<Address> addresses;
  for (const ADDRINFOW* a = found; a; a = a->ai_next) {
    Address address{};
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = static_cast<int>(a->ai_addrlen);
    addresses.push_back(address);
  }
  FreeAddrInfoW(found);
  return addresses;
}

// What a lookup thread leaves for the link, which may be gone by then.
struct Lookup {
  std::mutex mutex;
  std::optional<std::vector<Address>> addresses;
};

}  // namespace

struct TcpLink::Impl {
  explicit Impl(Events events) : events_(std::move(events)), buffer_(new char[kReadBlock]) {
    StartWinsock();
    socketMessage_ = RegisterEventMessage(
        [this](WPARAM socket, LPARAM event) { SocketEvent(static_cast<SOCKET>(socket), event); });
  }
  ~Impl() {
    Close();
    UnregisterEventMessage(socketMessage_);
  }

  void Open(const std::string& host, uint16_t port);
  void Send(std::string bytes);
  void Close();
  void Resolved(std::vector<Address> addresses);
  void TryNextAddress();
  void SocketEvent(SOCKET socket, LPARAM event);
  void Connected();
  void Writable();
  void Readable();
  void Closed(int error);
  void Drop();

  Events events_;
  UINT socketMessage_ = 0;
  UINT lookupMessage_ = 0;
  std::shared_ptr<Lookup> lookup_;
  std::vector<Address> addresses_;
  size_t nextAddress_ = 0;
  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
  std::string lastError_;
  std::string outgoing_;
  // Not cleared: recv fills what is read.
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
  if (auto literal = Resolve(host, port, AI_NUMERICHOST)) return Resolved(std::move(*literal));
  if (host.empty()) return events_.failed(kNotResolved);
  lookup_ = std::make_shared<Lookup>();
  // The answer comes as a message of the link's own: a lookup it no longer
  // waits for finds it unregistered, and its answer is dropped.
  lookupMessage_ = RegisterEventMessage([this](WPARAM, LPARAM) {
    UnregisterEventMessage(lookupMessage_);
    lookupMessage_ = 0;
    std::optional<std::vector<Address>> addresses;
    {
      const std::lock_guard lock(lookup_->mutex);
      addresses = std::move(lookup_->addresses);
    }
    lookup_.reset();
    if (!addresses || addresses->empty()) return events_.failed(kNotResolved);
    Resolved(std::move(*addresses));
  });
  std::thread([lookup = lookup_, host, port, window = EventWindow(), message = lookupMessage_] {
    auto addresses = Resolve(host, port, AI_ADDRCONFIG);
    {
      const std::lock_guard lock(lookup->mutex);
      lookup->addresses = std::move(addresses);
    }
    PostMessageW(window, message, 0, 0);
  }).detach();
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
    socket_ = socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) {
      lastError_ = SystemMessage(static_cast<DWORD>(WSAGetLastError()));
      continue;
    }
    // Makes the socket non-blocking: its events come to the window.
    WSAAsyncSelect(socket_, EventWindow(), socketMessage_,
                   FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
            0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
      lastError_ = SystemMessage(static_cast<DWORD>(WSAGetLastError()));
      Drop();
      continue;
    }
    return;
  }
  events_.failed(lastError_);
}

void TcpLink::Impl::SocketEvent(SOCKET socket, LPARAM event) {
  // A late event of a socket already closed, or another one's.
  if (socket != socket_ || socket_ == INVALID_SOCKET) return;
  const int error = WSAGETSELECTERROR(event);
  switch (WSAGETSELECTEVENT(event)) {
    case FD_CONNECT:
      if (error != 0) {
        lastError_ = SystemMessage(static_cast<DWORD>(error));
        return TryNextAddress();
      }
      return Connected();
    case FD_WRITE:
      return Writable();
    case FD_READ:
      return Readable();
    case FD_CLOSE:
      return Closed(error);
  }
}

void TcpLink::Impl::Connected() {
  connected_ = true;
  Writable();
}

void TcpLink::Impl::Send(std::string bytes) {
  outgoing_ += bytes;
  if (connected_) Writable();
}

void TcpLink::Impl::Writable() {
  while (connected_ && !outgoing_.empty()) {
    const int n = send(socket_, outgoing_.data(), static_cast<int>(outgoing_.size()), 0);
    if (n == SOCKET_ERROR) {
      // WSAEWOULDBLOCK: FD_WRITE comes when there is room again. Anything
      // else: the peer is gone, and what it sent before is read first.
      if (WSAGetLastError() != WSAEWOULDBLOCK) outgoing_.clear();
      return;
    }
    outgoing_.erase(0, static_cast<size_t>(n));
  }
}

void TcpLink::Impl::Readable() {
  size_t taken = 0;
  while (socket_ != INVALID_SOCKET && taken < kReadBurst) {
    const int n = recv(socket_, buffer_.get(), kReadBlock, 0);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      events_.data(std::string_view(buffer_.get(), static_cast<size_t>(n)));
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
    // FD_CLOSE follows for an orderly end; a reset is known here already.
    if (n == SOCKET_ERROR) Closed(WSAGetLastError());
    return;
  }
}

// What is still buffered is read first, so that nothing the peer sent is lost.
void TcpLink::Impl::Closed(int error) {
  if (error == 0) {
    while (socket_ != INVALID_SOCKET) {
      const int n = recv(socket_, buffer_.get(), kReadBlock, 0);
      if (n <= 0) {
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) error = WSAGetLastError();
        break;
      }
      events_.data(std::string_view(buffer_.get(), static_cast<size_t>(n)));
    }
  }
  if (socket_ == INVALID_SOCKET) return;
  const bool orderly = error == 0;
  const std::string reason =
      orderly ? "Connection closed" : SystemMessage(static_cast<DWORD>(error));
  Drop();
  events_.closed(orderly, reason);
}

void TcpLink::Impl::Drop() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  connected_ = false;
}

void TcpLink::Impl::Close() {
  if (lookupMessage_ != 0) UnregisterEventMessage(lookupMessage_);
  lookupMessage_ = 0;
  lookup_.reset();
  outgoing_.clear();
  Drop();
}

}  // namespace pimzu
