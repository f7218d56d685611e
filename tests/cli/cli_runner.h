// Runs the built quorvctl program as a child process and collects what it
// printed and how it ended. It lies next to the running test executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorv::test {

struct CliResult {
  int exit = -1;  // exit status, or -1 when the program did not end normally
  std::string out;
  std::string err;
};

struct CliOptions {
  std::string input;              // given on stdin (a file, so never a terminal)
  bool stderrOnTerminal = false;  // stderr on a pseudo-terminal, to see progress bars
  int timeoutMs = 20000;          // then the program is killed
};

std::filesystem::path CtlPath();

CliResult RunCtl(const std::vector<std::string>& args, const CliOptions& options = {});

}  // namespace quorv::test
