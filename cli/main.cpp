// quorvctl: the probe's setup and update tool for scripts and production lines.
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "firmware/image_catalogue.h"

namespace {

using quorv::cli::Console;
using quorv::cli::Invocation;

struct CommandEntry {
  const char* name;
  int (*run)(const Invocation&, Console&);
};

constexpr CommandEntry kCommands[] = {
    {"ports", quorv::cli::RunPorts},         {"info", quorv::cli::RunInfo},
    {"update", quorv::cli::RunUpdate},       {"erase", quorv::cli::RunErase},
    {"netconfig", quorv::cli::RunNetconfig}, {"read-memory", quorv::cli::RunReadMemory},
    {"image-info", quorv::cli::RunImageInfo}, {"start", quorv::cli::RunStart},
};

}  // namespace

int main(int argc, char** argv) {
  Invocation inv;
  const int parsed = quorv::cli::ParseCommandLine(argc, argv, inv);
  if (parsed >= 0) return parsed;
  if (inv.global.images.empty()) {
    // An empty QUORV_IMAGES counts as unset.
    if (const char* named = std::getenv("QUORV_IMAGES")) inv.global.images = named;
  }
  inv.global.images = quorv::ResolveImageDirectory(inv.global.images);

  Console console(stderr);
  for (const CommandEntry& command : kCommands) {
    if (inv.command == command.name) return command.run(inv, console);
  }
  std::fprintf(stderr, "error: unknown command '%s'\n", inv.command.c_str());
  return quorv::cli::kExitUsage;
}
