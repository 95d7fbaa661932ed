// One outgoing TCP connection, driven by the event loop: name lookup,
// connect, send, receive, and telling an orderly close from a reset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // This platform's sockets and how they are watched.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pimzu
