// TCP connections with POSIX sockets: non-blocking, waits with poll().
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/tcp_connection.h"

namespace quorv {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer is an error, not a signal
#else
constexpr int kSendFlags = 0;
#endif

class PosixTcpConnection final : public TcpConnection {
 public:
  explicit PosixTcpConnection(int fd) : fd_(fd) {}
  ~PosixTcpConnection() override { close(fd_); }
  PosixTcpConnection(const PosixTcpConnection&) = delete;
  PosixTcpConnection& operator=(const PosixTcpConnection&) = delete;

  Wait WaitReadable(int ms) override {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    // An interrupted poll is reported as a timeout, so the caller just waits again instead of
    // treating a signal as a failure.
    if (ready < 0) return errno == EINTR ? Wait::kTimeout : Wait::kError;
    return ready == 0 ? Wait::kTimeout : Wait::kReady;
  }

  long Receive(std::uint8_t* bytes, std::size_t capacity) override {
    const ssize_t got = recv(fd_, bytes, capacity, 0);
    if (got >= 0) return static_cast<long>(got);
    // The socket was made non-blocking in ConnectOne, so an empty receive buffer shows up as
    // EAGAIN or EWOULDBLOCK and maps to kReceiveNothing, kept apart from -1 for a real failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kReceiveNothing;
    return -1;
  }

  bool SendAll(const std::uint8_t* bytes, std::size_t count, int limitMs) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t put = send(fd_, bytes + done, count - done, kSendFlags);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Reached on EAGAIN, EWOULDBLOCK or a zero-byte send: the call waits for room in the send
      // buffer, but only until the one deadline of the whole call, so a peer that stops reading
      // makes SendAll fail after limitMs.
      const int left = MsUntil(deadline);
      if (left == 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, left) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  void AcknowledgeQuickly() override {
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
  }

 private:
  int fd_;
};

// One address: 0 with `fd` connected, or the errno that stopped it.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int& fd) {
  fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return errno;
  // From here the socket is non-blocking, so connect returns EINPROGRESS and the wait below is
  // bounded; Receive and SendAll also rely on this mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      // Each retry after a signal recomputes the time left, so interruptions never extend the
      // deadline.
      ready = poll(&p, 1, MsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says the attempt ended; SO_ERROR tells whether it connected, or why not,
    // such as ECONNREFUSED.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return 0;
}

}  // namespace

std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          int limitMs, PortOpenFailure& failure,
                                          const NameLookup& lookup) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  addrinfo* found = LookUpHost(host, port, limitMs, deadline, failure, lookup);
  if (found == nullptr) return nullptr;
  // Stays ENOENT only for an empty list; otherwise it holds the last address's error, which
  // decides whether the failure reads as timed out or refused.
  int error = ENOENT;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = -1;
    error = ConnectOne(*a, deadline, fd);
    if (error == 0) {
      freeaddrinfo(found);
      return std::make_unique<PosixTcpConnection>(fd);
    }
    if (fd >= 0) close(fd);
    // Later addresses are not tried once the deadline passes: if the first of two addresses times
    // out, the second is skipped and the failure reads as timed out.
    if (MsUntil(deadline) == 0) break;
  }
  freeaddrinfo(found);
  failure = ConnectFailure(host + ":" + port, limitMs, error == ETIMEDOUT, error == ECONNREFUSED,
                           std::strerror(error));
  return nullptr;
}

}  // namespace quorv
