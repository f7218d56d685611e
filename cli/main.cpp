// quorvctl: the probe's setup and update tool for scripts and production lines.
#include <cstdio>
#include <cstdlib>

#include "cli/command_spec.h"
#include "cli/exit_status.h"
#include "cli/interruption.h"
#include "cli/options.h"
#include "cli/port_choice.h"
#include "cli/port_list.h"
#include "cli/text_output.h"
#include "firmware/image_catalogue.h"

namespace {

using quorv::cli::Console;
using quorv::cli::Invocation;

int Run(int argc, char** argv) {
  Invocation inv;
  const int parsed = quorv::cli::ParseCommandLine(argc, argv, inv);
  if (parsed >= 0) return parsed;
  if (inv.global.ports.empty()) {
    if (const char* named = std::getenv("QUORV_PORT")) {
      inv.global.ports = quorv::cli::SplitPortList(named);
    }
  }
  // Without a port named, the one adapter plugged in is the one meant; watch
  // looks for adapters by itself.
  if (inv.global.ports.empty() && !inv.watch && quorv::cli::NeedsProbePort(inv.command)) {
    const quorv::cli::PortChoice choice =
        quorv::cli::ChoosePortByItself(quorv::cli::PresentSerialAdapters(), inv.command);
    const char* head = choice.ports.empty() ? "error: " : "";
    std::fprintf(stderr, "%s%s\n", head, quorv::cli::Printable(choice.message).c_str());
    if (choice.ports.empty()) return quorv::cli::kExitUsage;
    inv.global.ports = choice.ports;
  }
  // Two threads on one device would garble each other's frames.
  if (const auto repeated = quorv::cli::FindRepeatedPort(inv.global.ports)) {
    const bool same = repeated->first == repeated->again;
    const std::string line = "error: the port " + repeated->again + " is given twice" +
                             (same ? "" : " (it is the same device as " + repeated->first + ")");
    std::fprintf(stderr, "%s\n", quorv::cli::Printable(line).c_str());
    return quorv::cli::kExitUsage;
  }
  inv.global.images = quorv::ResolveImageDirectory(inv.global.images);

  Console console(stderr);
  // The command line has made sure of the command's name.
  return quorv::cli::FindCommand(inv.watch ? "watch" : inv.command)->run(inv, console);
}

}  // namespace

int main(int argc, char** argv) {
  quorv::cli::InstallInterruptHandlers();
  // A signal that stopped the run wins; lost output only counts when
  // everything else went well.
  return quorv::cli::RunExitStatus(Run(argc, argv));
}
