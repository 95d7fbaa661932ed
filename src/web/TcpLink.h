// One outgoing TCP connection, driven by the event loop: name lookup,
// connect, send, receive, and telling an orderly close from a reset.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Events.h"

namespace pimzu {

class TcpLink {
 public:
  struct Events {
    std::function<void(std::string_view)> data;
    // The peer closed (orderly) or the connection broke (reason says how).
    std::function<void(bool orderly, const std::string& reason)> closed;
    // The name did not resolve or no address accepted the connection.
    std::function<void(const std::string& reason)> failed;
  };
  struct Address {
    sockaddr_storage storage;
    socklen_t length;
  };
  struct Lookup;

  explicit TcpLink(Events events);
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // May report a failure before it returns.
  void Open(const std::string& host, uint16_t port);
  // Queues bytes to send; they go out as the socket takes them.
  void Send(std::string bytes);
  // Stops waiting for a name lookup, or closes the connection; no event follows.
  void Close();

 private:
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
  std::unique_ptr<char[]> buffer_;
};

}  // namespace pimzu
