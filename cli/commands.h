// The commands of quorvctl. Each returns the exit status.
#pragma once

#include "cli/console.h"
#include "cli/options.h"

namespace quorv::cli {

int RunPorts(const Invocation& inv, Console& console);
int RunInfo(const Invocation& inv, Console& console);
int RunUpdate(const Invocation& inv, Console& console);
int RunErase(const Invocation& inv, Console& console);
int RunNetconfig(const Invocation& inv, Console& console);
int RunReadMemory(const Invocation& inv, Console& console);
int RunImageInfo(const Invocation& inv, Console& console);
int RunStart(const Invocation& inv, Console& console);

// Exit status 2 with a message when the command was given no port, or
// several where it takes one; -1 when the ports are fine.
int CheckPortCount(const Invocation& inv, bool severalAllowed);

}  // namespace quorv::cli
