/*
 * Picks the port a command uses when none was named. It takes the one adapter present, or writes a
 * usage message listing what was found.
 */
#include "cli/port_choice.h"

#include "cli/command_spec.h"
#include "cli/port_watcher.h"

namespace quorv::cli {
namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  // A separator goes only between items: {"a", "b"} gives "a, b".
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

PortChoice ChoosePortByItself(const std::vector<std::string>& present, const std::string& command) {
  PortChoice choice;
  if (present.size() == 1) {
    choice.ports = present;
    choice.message =
        "using " + present.front() + ", the one USB serial adapter found (-p PORT names another)";
    return choice;
  }
  const std::string wanted = command + " needs a port: -p PORT ('quorvctl ports' lists them)";
  // With no adapter, the message names the patterns that were searched.
  if (present.empty()) {
    choice.message =
        wanted + "; no USB serial adapter was found (" + Joined(DefaultWatchPatterns()) + ")";
  } else {
    choice.message = wanted + "; " + std::to_string(present.size()) +
                     " USB serial adapters were found, name one: " + Joined(present);
  }
  return choice;
}

std::vector<std::string> PresentSerialAdapters() {
  std::vector<std::string> paths;
  // Only the paths are kept, and the identities are dropped.
  for (const auto& [path, identity] : LookForPorts(DefaultWatchPatterns())) paths.push_back(path);
  return paths;
}

bool NeedsProbePort(const std::string& command) {
  const CommandSpec* spec = FindCommand(command);
  // An unknown command needs no port.
  return spec != nullptr && spec->needsProbe;
}

}  // namespace quorv::cli
