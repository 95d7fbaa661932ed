// One outgoing TCP connection, driven by the Qt event loop: name lookup,
// connect, send, receive, and telling an orderly close from a reset.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QHostAddress;

namespace pimzu {

class TcpLink {
 public:
  struct Events {
    std::function<void()> connected;
    std::function<void(std::string_view)> data;
    // The peer closed (orderly) or the connection broke (reason says how).
    std::function<void(bool orderly, const std::string& reason)> closed;
    // The name did not resolve or no address accepted the connection.
    std::function<void(const std::string& reason)> failed;
  };

  explicit TcpLink(Events events);
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  void Open(const std::string& host, uint16_t port);
  // Queues bytes to send; they go out as the socket takes them.
  void Send(std::string bytes);
  // Cancels a pending lookup or closes the connection; no event follows.
  void Close();

 private:
  void Resolved(const std::vector<QHostAddress>& addresses);
  void TryNextAddress();
  void Writable();
  void Readable();
  void Drop();

  Events events_;
  QObject context_;
  bool lookupWanted_ = false;
  std::vector<QHostAddress> addresses_;
  size_t nextAddress_ = 0;
  uint16_t port_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  std::string lastError_;
  std::string outgoing_;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  std::vector<std::unique_ptr<QSocketNotifier>> retired_;
  std::vector<char> buffer_;
};

}  // namespace pimzu
