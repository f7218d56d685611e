// Runs a piece of a test in a child process, so that what it changes for the
// whole process (a signal taken, a resource limit, a flag) ends with it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace quorv::test {

// The child's exit status (body's result), -1 when a signal ended it.
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorv::test
