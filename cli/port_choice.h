// The port a command uses when none is named (no -p, no QUORV_PORT): the one
// USB serial adapter plugged in, the ports that `watch` would watch.
#pragma once

#include <string>
#include <vector>

namespace quorv::cli {

struct PortChoice {
  std::vector<std::string> ports;  // the one port taken; empty when none could be
  std::string message;             // for stderr: which port was taken, or why none was
};

// From the adapters `present` (sorted paths): exactly one is taken and said
// so; with none or several, nothing is taken and the message lists what was
// found, for a usage error of `command`.
PortChoice ChoosePortByItself(const std::vector<std::string>& present, const std::string& command);

// The USB serial adapters present now (DefaultWatchPatterns).
std::vector<std::string> PresentSerialAdapters();

// Commands that talk to a probe and so need a port.
bool NeedsProbePort(const std::string& command);

}  // namespace quorv::cli
