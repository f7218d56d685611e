// One outgoing TCP connection, the only part of a serial server's device that
// differs between POSIX sockets and Winsock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/serial_device.h"

struct addrinfo;  // <netdb.h> or <ws2tcpip.h>

namespace quorv {

class TcpConnection {
 public:
  enum class Wait { kReady, kTimeout, kError };
  static constexpr long kReceiveNothing = -2;  // Receive: nothing there yet

  virtual ~TcpConnection() = default;
  // Waits at most `ms` for bytes or the end of the connection.
  virtual Wait WaitReadable(int ms) = 0;
  // Bytes received (> 0), 0 at the end of the connection, kReceiveNothing,
  // or -1 when the connection failed. Never waits.
  virtual long Receive(std::uint8_t* bytes, std::size_t capacity) = 0;
  // Sends all bytes within `limitMs`; false when that fails or takes longer.
  virtual bool SendAll(const std::uint8_t* bytes, std::size_t count, int limitMs) = 0;
  // Acknowledge received data at once again: some systems fall back to
  // delayed acknowledgements after a while, and a reply arriving in pieces
  // then stalls for tens of milliseconds. A no-op where there is no such switch.
  virtual void AcknowledgeQuickly() = 0;
};

// Milliseconds from now until `deadline`; 0 once it has passed.
int MsUntil(std::chrono::steady_clock::time_point deadline);

// Why no connection to `where` (HOST:PORT) came about: a refusal means
// nothing serves that port, like a missing device.
PortOpenFailure ConnectFailure(const std::string& where, int limitMs, bool timedOut, bool refused,
                               const std::string& systemText);

// A host name lookup in getaddrinfo's shape: its status, 0 with `found`
// set to a list that freeaddrinfo frees. Tests stand in a slow one.
using NameLookup = std::function<int(const std::string& host, const std::string& port,
                                     const addrinfo& hints, addrinfo*& found)>;

// getaddrinfo itself.
NameLookup SystemNameLookup();

// Runs `lookup` on a helper thread and waits for it until `deadline`: a
// lookup can take far longer than any connect limit (a DNS server that does
// not answer). Its status with `found` set, or nothing when the time ran out;
// the helper then ends on its own and frees what it found.
std::optional<int> LookUpWithin(const NameLookup& lookup, const std::string& host,
                                const std::string& port, const addrinfo& hints,
                                std::chrono::steady_clock::time_point deadline, addrinfo*& found);

// The addresses of HOST:PORT for a TCP connection, looked up with `lookup`
// (the system's when empty) until `deadline`; a list for freeaddrinfo, or
// null with `failure` filled when the host is unknown or the lookup did not
// end in time (`limitMs` being the connect limit that deadline came from).
addrinfo* LookUpHost(const std::string& host, const std::string& port, int limitMs,
                     std::chrono::steady_clock::time_point deadline, PortOpenFailure& failure,
                     const NameLookup& lookup);

// Connects to HOST:PORT within `limitMs`, name lookup included, without
// Nagle's delay. Null with `failure` filled when the host is unknown, the
// connection refused or the time limit passes. `lookup`: the system's when empty.
std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          int limitMs, PortOpenFailure& failure,
                                          const NameLookup& lookup = {});

}  // namespace quorv
