// The ser2net serial server as a child process for end-to-end tests: each
// device it serves gets a telnet (RFC 2217) port of its own on 127.0.0.1,
// chosen free when the server starts. POSIX only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorv::test {

// The ser2net program, or empty when it is not installed.
std::filesystem::path Ser2netPath();

class Ser2netServer {
 public:
  // Serves `devices` (paths; they need not exist yet) and waits up to 5 s
  // until every port accepts connections. Check ok() and error().
  explicit Ser2netServer(const std::vector<std::string>& devices);
  ~Ser2netServer();  // Kill()
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // "rfc2217://127.0.0.1:PORT" for the index-th device.
  std::string PortName(std::size_t index) const;
  int tcpPort(std::size_t index) const { return ports_.at(index); }
  // Ends the server at once (SIGKILL), as a crash or a power cut would.
  void Kill();

 private:
  TempDir dir_;
  std::vector<int> ports_;
  pid_t pid_ = -1;
  std::string error_;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int FreeLoopbackPort();
// A connected socket to 127.0.0.1:`port` for the caller to close, or -1.
int ConnectLoopback(int port);

}  // namespace quorv::test
