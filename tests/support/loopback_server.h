// A TCP listener on 127.0.0.1 at a free port, for tests of the network
// serial device: it accepts one client and hands it to a script that runs on
// a thread of its own. POSIX sockets or Winsock, whichever the system has.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorv::test {

// The accepted client, as the server's script sees it.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::intptr_t socket) : socket_(socket) {}
  void Send(const std::vector<std::uint8_t>& bytes);
  // What arrives within `ms`: empty when nothing did; `closed` set at the end of the connection.
  std::vector<std::uint8_t> Receive(int ms, bool& closed);
  void Close();

 private:
  std::intptr_t socket_;
  bool open_ = true;
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();  // waits for the script to end
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string port() const { return std::to_string(port_); }
  // Accepts one client (within 5 s) and runs `script` with it; the
  // connection closes when the script returns.
  void Serve(std::function<void(LoopbackPeer&)> script);
  // A port on which nothing listens: this server's, once it stopped listening.
  void StopListening();

 private:
  std::intptr_t listener_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorv::test
