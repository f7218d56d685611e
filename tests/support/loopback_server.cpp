/*
 * Gives tests a one-connection TCP server on the loopback address, built on POSIX sockets or
 * Winsock through a few aliases. The constructor binds to port 0 so the system picks a free port,
 * then reads that port back. Serve starts one thread that waits up to 5 seconds for a client,
 * wraps it in a LoopbackPeer, runs the script and closes the peer gracefully. The destructor joins
 * that thread before closing the listener. Sockets are held as std::intptr_t and converted back by
 * Raw, so the header needs no socket headers.
 */
#include "tests/support/loopback_server.h"

#ifdef _WIN32
#include "link/windows_system.h"
// First, so that its settings hold for the windows.h that winsock2.h includes.
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketLength = int;
using IoLength = int;  // of send and recv
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SOCKET = int;
using SocketLength = socklen_t;
using IoLength = std::size_t;
constexpr SOCKET INVALID_SOCKET = -1;
namespace {
// Lets the shared code close a socket by the Winsock name on both systems.
int closesocket(SOCKET s) {
  return close(s);
}
}  // namespace
#endif

#include <stdexcept>

namespace quorv::test {
namespace {

SOCKET Raw(std::intptr_t s) {
  return static_cast<SOCKET>(s);
}

// True when `s` has something to read (or has ended) within `ms`.
bool Readable(SOCKET s, int ms) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Milliseconds split into seconds and microseconds: 1500 ms gives {1, 500000}.
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores select's first argument.
  return select(0, &set, nullptr, nullptr, &limit) > 0;
#else
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
#endif
}

}  // namespace

void LoopbackPeer::Send(const std::vector<std::uint8_t>& bytes) {
  // Sending nothing, or on a closed peer, does nothing.
  if (!open_ || bytes.empty()) return;
  send(Raw(socket_), reinterpret_cast<const char*>(bytes.data()),
       static_cast<IoLength>(bytes.size()), 0);
}

std::vector<std::uint8_t> LoopbackPeer::Receive(int ms, bool& closed) {
  closed = !open_;
  // A timeout returns nothing with `closed` still false, which tells it apart from the end.
  if (!open_ || !Readable(Raw(socket_), ms)) return {};
  std::vector<std::uint8_t> bytes(4096);
  const auto got = recv(Raw(socket_), reinterpret_cast<char*>(bytes.data()),
                        static_cast<IoLength>(bytes.size()), 0);
  // Zero is the client's orderly end and a negative value an error; both end the connection for
  // the script.
  if (got <= 0) {
    closed = true;
    return {};
  }
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

void LoopbackPeer::Close() {
  if (!open_) return;
    // A graceful end, as a real server's: closing with the client's bytes
    // still unread would reset the connection, and the client could lose the
    // last words sent before it.
#ifdef _WIN32
  shutdown(Raw(socket_), SD_SEND);
#else
  shutdown(Raw(socket_), SHUT_WR);
#endif
  char scratch[256];
  // Drains what the client still sends; it stops at the first quiet 10 ms, at the client's end, or
  // after 20 rounds, so it lasts about 200 ms at most.
  for (int i = 0; i < 20 && Readable(Raw(socket_), 10); ++i) {
    if (recv(Raw(socket_), scratch, sizeof scratch, 0) <= 0) break;
  }
  closesocket(Raw(socket_));
  open_ = false;
}

LoopbackServer::LoopbackServer() {
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for any free port.
  address.sin_port = 0;
  SocketLength length = sizeof address;
  // getsockname is what reveals the port the system chose.
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 4) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no loopback listener");
  }
  listener_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() {
  // The thread is joined first so that it is not left on a listener that closes under it.
  if (thread_.joinable()) thread_.join();
  StopListening();
#ifdef _WIN32
  WSACleanup();
#endif
}

void LoopbackServer::Serve(std::function<void(LoopbackPeer&)> script) {
  thread_ = std::thread([this, script = std::move(script)] {
    // Waiting for a readable listener first keeps accept from blocking for ever when no client
    // comes, so the destructor's join returns.
    if (!Readable(Raw(listener_), 5000)) return;
    const SOCKET client = accept(Raw(listener_), nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    LoopbackPeer peer(static_cast<std::intptr_t>(client));
    script(peer);
    peer.Close();
  });
}

void LoopbackServer::StopListening() {
  // Marking the listener invalid makes a second call, such as the destructor's, do nothing.
  if (listener_ != static_cast<std::intptr_t>(INVALID_SOCKET)) closesocket(Raw(listener_));
  listener_ = static_cast<std::intptr_t>(INVALID_SOCKET);
}

}  // namespace quorv::test
