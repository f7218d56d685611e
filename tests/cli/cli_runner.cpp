/*
 * Runs the quorvctl binary that sits beside the simulator, with stdin read from a temporary file
 * holding options.input and stdout written to another. Stderr goes to a third file, or to the
 * slave side of a pseudo-terminal when stderrOnTerminal is set. The child is polled without
 * blocking while the terminal is drained, and killed after options.timeoutMs. If the child cannot
 * be started, only err is filled in.
 */
#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace quorv::test {
namespace {

// An unreadable file yields an empty string.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything the pseudo-terminal's master side has to give right now.
void Drain(int master, std::string& into) {
  char buffer[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // The zero timeout makes this return as soon as nothing is waiting, so it never blocks.
    if (poll(&fd, 1, 0) <= 0) return;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::filesystem::path CtlPath() {
  return SimulatorPath().parent_path() / "quorvctl";
}

CliResult RunCtl(const std::vector<std::string>& args, const CliOptions& options) {
  CliResult result;
  TempDir dir;
  const std::filesystem::path in = dir.Write("stdin", options.input);
  const std::string outPath = (dir.path() / "stdout").string();
  const std::string errPath = (dir.path() / "stderr").string();

  std::vector<std::string> all{CtlPath().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must outlive posix_spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1;
  int slave = -1;
  if (options.stderrOnTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    result.err = "openpty failed";
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (slave >= 0) {
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    // Only the parent keeps the master, so the child cannot read its own terminal output.
    posix_spawn_file_actions_addclose(&actions, master);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the slave is closed once the child has its own.
  if (slave >= 0) ::close(slave);
  if (spawned != 0) {
    if (master >= 0) ::close(master);
    result.err = "cannot start quorvctl";
    return result;
  }

  // Wait, reading the terminal meanwhile so that the program never blocks on it.
  std::string terminal;
  int status = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // Draining before the exit check keeps output written just before the child exits.
    if (master >= 0) Drain(master, terminal);
    if (done == pid) break;
    // A killed child has no WIFEXITED status, so exit comes out as -1.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (master < 0)
      usleep(5000);
    else {
      pollfd fd{master, POLLIN, 0};
      // Waits up to 5 ms but wakes as soon as terminal output arrives.
      poll(&fd, 1, 5);
    }
  }
  if (master >= 0) {
    Drain(master, terminal);
    ::close(master);
  }
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadWhole(outPath);
  // With a terminal, stderr was never written to errPath.
  result.err = master >= 0 ? terminal : ReadWhole(errPath);
  return result;
}

}  // namespace quorv::test
