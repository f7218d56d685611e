// The built quorvctl program running as a child process, for tests that
// act on it while it runs: read its output as it comes, send it signals.
// It lies next to the running test executable.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorv::test {

enum class Output {
  kPipe,      // stdout and stderr into one pipe that the test reads
  kFullDisk,  // stdout on /dev/full, stderr on /dev/null
};

class CtlProcess {
 public:
  // `asNobody`: run as user nobody (the test must run as root); the program
  // then exits with 125 when it cannot change its user.
  explicit CtlProcess(const std::vector<std::string>& args, bool asNobody = false,
                      Output output = Output::kPipe);
  ~CtlProcess();  // kills the program when it still runs
  CtlProcess(const CtlProcess&) = delete;
  CtlProcess& operator=(const CtlProcess&) = delete;

  static constexpr int kRunning = -2;

  // Reads output until `needle` appears; false when the program ended or the time ran out first.
  bool ReadUntil(const std::string& needle,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  void CloseOutput();
  void Signal(int signal) const;
  // The exit status, 128 + N for a death by signal N, or kRunning.
  int Wait(std::chrono::milliseconds limit);
  const std::string& text() const { return text_; }

 private:
  bool ReadSome(int waitMs);

  pid_t pid_ = -1;
  int out_ = -1;
  int exit_ = kRunning;
  std::string text_;
};

}  // namespace quorv::test
