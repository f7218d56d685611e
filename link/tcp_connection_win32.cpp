// TCP connections with Winsock: non-blocking sockets, waits with select().
#include "link/windows_system.h"
// First, so that its settings hold for the windows.h that winsock2.h includes.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "link/tcp_connection.h"

namespace quorv {
namespace {

using Clock = std::chrono::steady_clock;

// Splits a millisecond count into the seconds and microseconds that select() takes. For example,
// 2500 gives tv_sec 2 and tv_usec 500000.
timeval Timeval(int ms) {
  timeval t{};
  t.tv_sec = ms / 1000;
  t.tv_usec = (ms % 1000) * 1000;
  return t;
}

// Winsock counts its users: every connection holds one start-up of its own.
class WinsockUse {
 public:
  // started_ records whether WSAStartup for version 2.2 succeeded, so the destructor calls
  // WSACleanup only for a start-up that took and the counts stay balanced.
  WinsockUse() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (started_) WSACleanup();
  }
  // A copy would call WSACleanup a second time for the same start-up.
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// Owns the socket and the Winsock start-up it was opened under. The destructor body runs before
// the members are destroyed, so closesocket happens before use_ gives up Winsock.
class WinsockTcpConnection final : public TcpConnection {
 public:
  WinsockTcpConnection(std::unique_ptr<WinsockUse> use, SOCKET s)
      : use_(std::move(use)), socket_(s) {}
  ~WinsockTcpConnection() override { closesocket(socket_); }
  WinsockTcpConnection(const WinsockTcpConnection&) = delete;
  WinsockTcpConnection& operator=(const WinsockTcpConnection&) = delete;

  // Winsock ignores select()'s first argument, so 0 is passed. A socket whose peer has closed also
  // reports as readable; recv then returns 0.
  Wait WaitReadable(int ms) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval limit = Timeval(ms);
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR) return Wait::kError;
    return ready == 0 ? Wait::kTimeout : Wait::kReady;
  }

  // A 0 from recv means the peer closed and is passed on as 0. This is distinct from
  // kReceiveNothing, which means nothing was waiting on the non-blocking socket.
  long Receive(std::uint8_t* bytes, std::size_t capacity) override {
    const int got = recv(socket_, reinterpret_cast<char*>(bytes), static_cast<int>(capacity), 0);
    if (got >= 0) return got;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kReceiveNothing : -1;
  }

  // Keeps calling send until every byte is out. When the send buffer is full (WSAEWOULDBLOCK), it
  // waits with select for writability, but only for the time left before the deadline. A select
  // that times out is not itself a failure: the next pass retries the send and then finds no time
  // left.
  bool SendAll(const std::uint8_t* bytes, std::size_t count, int limitMs) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::size_t done = 0;
    while (done < count) {
      const int put = send(socket_, reinterpret_cast<const char*>(bytes + done),
                           static_cast<int>(count - done), 0);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (put == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return false;
      const int left = MsUntil(deadline);
      // A remaining time of 0 ends the send as failed, even if part of the data has already gone
      // out.
      if (left == 0) return false;
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(socket_, &writable);
      timeval limit = Timeval(left);
      if (select(0, nullptr, &writable, nullptr, &limit) == SOCKET_ERROR) return false;
    }
    return true;
  }

  void AcknowledgeQuickly() override {}

 private:
  std::unique_ptr<WinsockUse> use_;
  SOCKET socket_;
};

// One address: 0 with `s` connected, or the Winsock error that stopped it.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, SOCKET& s) {
  // The socket is made non-blocking so that connect returns at once and the wait for it can be
  // bounded by the deadline. On an error after this point `s` still holds the socket, and the
  // caller closes it.
  s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  u_long nonBlocking = 1;
  // Winsock's FIONBIO is an unsigned code; the call takes it as a long.
  ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
  // WSAEWOULDBLOCK means the connect is in progress. Winsock then reports success in the writable
  // set and failure in the except set.
  if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return WSAGetLastError();
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit = Timeval(MsUntil(deadline));
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    // A wait that runs out becomes WSAETIMEDOUT, which ConnectTcp reports as a timeout.
    if (ready == 0) return WSAETIMEDOUT;
    if (ready == SOCKET_ERROR) return WSAGetLastError();
    // SO_ERROR gives the reason for the failure. If it reads 0, refusal is reported instead, so a
    // failed connect never returns 0.
    if (FD_ISSET(s, &failed)) {
      int error = 0;
      int length = sizeof error;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      return error != 0 ? error : WSAECONNREFUSED;
    }
  }
  // Disables Nagle's algorithm so that small writes leave without waiting to be coalesced.
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return 0;
}

// Only the refusal and the two unreachable codes get words; any other code appears as its number.
std::string ErrorText(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return "No route to host";
    default:
      return "Winsock error " + std::to_string(error);
  }
}

}  // namespace

// Tries the looked-up addresses in order under one overall deadline. The first one that connects
// becomes the connection and takes the Winsock start-up with it. A failure reports the error of
// the last address tried.
std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          int limitMs, PortOpenFailure& failure,
                                          const NameLookup& lookup) {
  // The deadline is fixed before start-up and lookup, so all three steps share the one limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  auto use = std::make_unique<WinsockUse>();
  if (!use->started()) {
    failure = {PortOpenError::kOther, "Winsock could not start"};
    return nullptr;
  }
  // The helper's lookup runs under this call's start-up of Winsock; one
  // abandoned when the time ran out may fail once that ends, unseen.
  addrinfo* found = LookUpHost(host, port, limitMs, deadline, failure, lookup);
  if (found == nullptr) return nullptr;
  int error = WSAHOST_NOT_FOUND;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SOCKET s = INVALID_SOCKET;
    error = ConnectOne(*a, deadline, s);
    if (error == 0) {
      freeaddrinfo(found);
      return std::make_unique<WinsockTcpConnection>(std::move(use), s);
    }
    // ConnectOne can fail after creating the socket, so the socket is closed here before the next
    // address is tried.
    if (s != INVALID_SOCKET) closesocket(s);
    // Stops at the first failed address after which no time is left, leaving later addresses
    // untried.
    if (MsUntil(deadline) == 0) break;
  }
  freeaddrinfo(found);
  failure = ConnectFailure(host + ":" + port, limitMs, error == WSAETIMEDOUT,
                           error == WSAECONNREFUSED, ErrorText(error));
  return nullptr;
}

}  // namespace quorv
