#include "tests/support/sim_process.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace quorv::test {

std::filesystem::path SimulatorPath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "quorvsim";
}

SimProcess::SimProcess(std::vector<std::string> args) {
  const std::string program = SimulatorPath().string();
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    error_ = "cannot start " + program + ": " + std::strerror(spawned);
    return;
  }

  // The simulated probe stands for hardware, which the host's load does not
  // slow: where this process may, the simulator runs ahead of the busy
  // processes beside the tests, so that a reply is not late merely because
  // the simulator waited for a processor. The host under test keeps its
  // ordinary priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), -10);

  // The first line is the device path. Later output is not read; the pipe
  // is closed, so the child must not print more than its first line.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const auto end = line.find('\n');
  if (end == std::string::npos || end == 0) {
    error_ = program + " printed no device path";
    Stop();
    return;
  }
  devicePath_ = line.substr(0, end);
}

SimProcess::~SimProcess() {
  Stop();
}

int SimProcess::Reap(bool block) {
  if (pid_ < 0) return exitCode_;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == 0) return -2;
  pid_ = -1;
  exitCode_ = (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return exitCode_;
}

int SimProcess::WaitExit(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int code = Reap(false);
    if (code != -2 || std::chrono::steady_clock::now() >= deadline) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int SimProcess::Stop() {
  if (pid_ < 0) return exitCode_;
  kill(pid_, SIGTERM);
  const int code = WaitExit(5000);
  if (code != -2) return code;
  kill(pid_, SIGKILL);
  return Reap(true);
}

}  // namespace quorv::test

#endif  // !_WIN32
