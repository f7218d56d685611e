/*
 * Starts the quorvctl binary found beside the simulator as a child process. Its stdout and stderr
 * go into one close-on-exec pipe, or to /dev/full and /dev/null, and what it writes is collected
 * in text_. ReadUntil, Wait and the destructor all pull output through ReadSome, which polls the
 * pipe and closes it at end of file, so an out_ of -1 means the output is finished. Wait reaps the
 * child without blocking, keeps draining for a moment after it ends, and caches the status in
 * exit_. The destructor kills a child that still runs and reaps it.
 */
#include "tests/support/ctl_process.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/sim_process.h"

namespace quorv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

}  // namespace

CtlProcess::CtlProcess(const std::vector<std::string>& args, bool asNobody, Output output) {
  std::vector<std::string> all{(test::SimulatorPath().parent_path() / "quorvctl").string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, so `all` must stay unchanged until execv has run.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Without a pipe no child is started and pid_ stays -1.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    const bool full = output == Output::kFullDisk;
    dup2(full ? open("/dev/full", O_WRONLY) : out[1], STDOUT_FILENO);
    dup2(full ? open("/dev/null", O_WRONLY) : out[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // The order matters: once the user is nobody, the process may no longer drop its groups or
    // change its group.
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(125);
    }
    execv(argv[0], argv.data());
    // Reached only when execv failed, for instance when the binary is not where it is looked for.
    _exit(126);
  }
  // The parent drops its write end so that read returns 0 once the child has closed its copies;
  // otherwise ReadSome would never see the end.
  close(out[1]);
  out_ = out[0];
}

CtlProcess::~CtlProcess() {
  // Wait(0s) makes one round and returns kRunning only while the child has not ended.
  if (pid_ > 0 && Wait(0s) == kRunning) {
    kill(pid_, SIGKILL);
    Wait(5s);
  }
  CloseOutput();
}

bool CtlProcess::ReadUntil(const std::string& needle, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (text_.find(needle) == std::string::npos) {
    // ReadSome returns false at end of output, after which the needle can no longer come; each
    // round waits at most 100 ms, so the deadline is checked that often.
    if (Clock::now() >= deadline || !ReadSome(100)) return false;
  }
  return true;
}

void CtlProcess::CloseOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

void CtlProcess::Signal(int signal) const {
  kill(pid_, signal);
}

int CtlProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (out_ >= 0) ReadSome(20);
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      const auto drained = Clock::now() + 1s;  // what it wrote before it ended
      while (out_ >= 0 && Clock::now() < drained) ReadSome(20);
      pid_ = -1;
      // A child killed by SIGKILL (signal 9) gives 137.
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_;
    }
    if (pid_ < 0) return exit_;
    if (Clock::now() >= deadline) return kRunning;
    // With the pipe closed ReadSome no longer waits, so this sleep keeps the loop from spinning.
    if (out_ < 0) std::this_thread::sleep_for(20ms);
  }
}

bool CtlProcess::ReadSome(int waitMs) {
  pollfd p{out_, POLLIN, 0};
  // A timeout or a poll error counts as nothing yet, not as the end.
  if (poll(&p, 1, waitMs) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n <= 0) {
    CloseOutput();  // the program closed its end: nothing more will come
    return false;
  }
  text_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace quorv::test

#endif  // !_WIN32
