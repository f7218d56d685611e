#include <cstdio>

#include "cli/commands.h"
#include "cli/exit_status.h"

namespace quorv::cli {

int CheckPortCount(const Invocation& inv, bool severalAllowed) {
  const std::size_t count = inv.global.ports.size();
  if (count == 0) {
    std::fprintf(stderr, "error: %s needs a port: -p PORT ('quorvctl ports' lists them)\n",
                 inv.command.c_str());
    return kExitUsage;
  }
  if (count > 1 && !severalAllowed) {
    std::fprintf(stderr, "error: %s works on one port at a time; %zu were given\n",
                 inv.command.c_str(), count);
    return kExitUsage;
  }
  return -1;
}

}  // namespace quorv::cli
