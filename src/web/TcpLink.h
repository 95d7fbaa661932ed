// One outgoing TCP connection, driven by the Qt event loop: name lookup,
// connect, send, receive, and telling an orderly close from a reset.
#pragma once

#include <sys/socket.h>

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  void Drop();

  Events events_;
  QObject context_;
  std::shared_ptr<Lookup> lookup_;
  std::unique_ptr<QSocketNotifier> lookupNotifier_;
  std::vector<Address> addresses_;
  size_t nextAddress_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  std::string lastError_;
  std::string outgoing_;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  std::vector<std::unique_ptr<QSocketNotifier>> retired_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace pimzu
