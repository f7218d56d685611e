// One command of quorvctl as a whole: its name, help, options and what runs
// it. The table of them is the one list of commands; the command line, the
// help, `watch` and the dispatch are built from it.
#pragma once

#include <span>
#include <string_view>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/options.h"

namespace CLI {
class App;
}

namespace quorv::cli {

struct CommandSpec {
  std::string_view name;
  std::string_view summary;  // one line in the list of commands
  // After the options in the command's help; {PORT}, {PORT2} and {IMAGES}
  // are filled in for this system.
  std::string_view footer;
  // Talks to a probe: without -p (or QUORV_PORT) it takes the one adapter plugged in.
  bool needsProbe = false;
  // Adds the command's options and arguments, bound to its part of the
  // invocation; `watch` calls it again for its own copy of the command.
  void (*addOptions)(CLI::App& command, Invocation& inv) = nullptr;
  int (*run)(const Invocation& inv, Console& console) = nullptr;
  // What `watch` runs on each probe, with the checks a watch needs before its
  // first probe; null for a command that `watch` does not run.
  ProbeCommand (*prepareWatch)(const Invocation& inv, Console& console) = nullptr;

  bool watchable() const { return prepareWatch != nullptr; }
};

// Adds to `watch` the commands that it runs, with their own options.
// (`watch` with another command parses, so that it is refused by name.)
void AddWatchedCommands(CLI::App& watch, Invocation& inv);

// Every command, in the order of the help text.
std::span<const CommandSpec* const> AllCommands();

// The command of that name, or null.
const CommandSpec* FindCommand(std::string_view name);

}  // namespace quorv::cli
