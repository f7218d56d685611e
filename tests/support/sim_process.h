// Runs the simulator program quorvsim as a child process for end-to-end
// tests over a real pseudo-terminal. The program is looked up next to the
// running test executable (both land in <build>/bin).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorv::test {

// <directory of the running executable>/quorvsim.
std::filesystem::path SimulatorPath();

class SimProcess {
 public:
  // Starts quorvsim with `args` and waits (up to 5 s) for the device path on
  // its first output line. Check ok() and error().
  explicit SimProcess(std::vector<std::string> args = {});
  ~SimProcess();  // Stop()
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return !devicePath_.empty(); }
  const std::string& devicePath() const { return devicePath_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Sends SIGTERM and waits up to 5 s (then SIGKILL). Returns the exit code,
  // or -1 when the program did not exit normally. Calling it again returns the same.
  int Stop();
  // Waits up to `timeoutMs` for the program to end by itself. Returns the
  // exit code, or -2 while it still runs.
  int WaitExit(int timeoutMs);

 private:
  int Reap(bool block);

  pid_t pid_ = -1;
  int exitCode_ = -2;
  std::string devicePath_;
  std::string error_;
};

}  // namespace quorv::test
