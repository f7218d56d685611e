/*
 * Starts ser2net as a child process that serves each given device on its own loopback telnet port
 * with RFC 2217, and ends it with SIGKILL. The constructor picks a free port per device and writes
 * a YAML configuration into the object's temporary directory. It then spawns the program with that
 * configuration and a pid file, sending its output to a log file in the same directory. Finally it
 * polls each port until the port accepts a connection. Any failure leaves a message in error_ and
 * kills the child if it was started. Kill sets pid_ to -1, so the destructor and later calls do
 * nothing more.
 */
#include "tests/support/ser2net_server.h"

#if !defined(_WIN32)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

// The process environment, handed unchanged to the spawned program.
extern char** environ;

namespace quorv::test {
namespace {

// Both the address and the port are stored in network byte order; port 0 lets bind choose any free
// port.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

// Returns the first of three fixed locations that this process may execute, or an empty path,
// which the constructor reports as not installed.
std::filesystem::path Ser2netPath() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// The kernel picks the port for a socket bound to port 0, getsockname reads it back, and the
// socket is closed at once. The port is free only at that moment. Returns 0 when the socket, bind
// or getsockname fails.
int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

// Serves as the readiness probe: a refused connection closes the socket and yields -1.
int ConnectLoopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return s;
  close(s);
  return -1;
}

Ser2netServer::Ser2netServer(const std::vector<std::string>& devices) {
  const std::filesystem::path program = Ser2netPath();
  if (program.empty()) {
    error_ = "ser2net is not installed";
    return;
  }
  // Low latency: bytes from the line go out at once, without Nagle's delay.
  std::string config = "%YAML 1.1\n---\n";
  // Each device gets a connection block named probe<i> listening on its own port, so ports_[i]
  // belongs to devices[i]; two devices give probe0 and probe1.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    ports_.push_back(FreeLoopbackPort());
    config += "connection: &probe" + std::to_string(i) + "\n" +
              "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," +
              std::to_string(ports_.back()) + "\n" + "  connector: serialdev," + devices[i] +
              ",9600n81,local\n" + "  options:\n    kickolduser: false\n    chardelay: false\n";
  }
  const std::string configPath = dir_.Write("ser2net.yaml", config).string();
  const std::string pidPath = (dir_.path() / "ser2net.pid").string();
  const std::string logPath = (dir_.path() / "ser2net.log").string();
  // argv points into the strings of `all`, so `all` must live until posix_spawn returns.
  std::vector<std::string> all{program.string(), "-n", "-c", configPath, "-P", pidPath};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout is opened on the log (truncated on each start) before stderr is duplicated onto it, so
  // both streams reach the same file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // posix_spawn returns an error number instead of setting errno, so strerror is given `spawned`.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    error_ = "cannot start ser2net: " + std::string(std::strerror(spawned));
    return;
  }
  // One deadline covers all ports together, not 5 s per port.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int port : ports_) {
    for (;;) {
      const int probe = ConnectLoopback(port);
      if (probe >= 0) {
        close(probe);
        break;
      }
      // Gives up once the deadline has passed or waitpid reports that the child ended or cannot be
      // waited for.
      if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) != 0) {
        error_ = "ser2net does not listen on port " + std::to_string(port);
        Kill();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

Ser2netServer::~Ser2netServer() {
  Kill();
}

// at() throws std::out_of_range for an index beyond the served devices.
std::string Ser2netServer::PortName(std::size_t index) const {
  return "rfc2217://127.0.0.1:" + std::to_string(ports_.at(index));
}

void Ser2netServer::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  // Waiting after the kill reaps the child, so no zombie is left behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace quorv::test

#endif  // !_WIN32
