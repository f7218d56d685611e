// ports: the serial ports of this machine.
#include <cstdio>

#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_output.h"
#include "cli/port_listing.h"
#include "cli/text_output.h"
#include "link/port_catalogue.h"

namespace quorv::cli {
namespace {

constexpr std::string_view kFooter = R"(
Each port comes with what the system knows of it: a USB adapter's name, its
USB vendor and product ids and its serial number, so that two adapters of one
kind can be told apart{STABLE_NAMES}. Needs no probe. Use a path from this
list with -p PORT.)";

// Lists the ports without touching any of them. JSON mode prints an array, empty when there are
// none, holding each port's path, description and stable names; text mode prints PortListing's
// table. Both end with success, even when no port was found.
int RunPorts(const Invocation& inv, Console& /*console*/) {
  const std::vector<PortInfo> ports = ListSerialPorts();
  if (inv.global.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const PortInfo& port : ports) {
      list.push_back({{"path", port.path},
                      {"description", port.description},
                      {"stableNames", port.stableNames}});
    }
    PrintJson(list);
    return kExitSuccess;
  }
  // The note goes to stderr so that stdout holds only the listing, which is still printed even
  // when empty.
  if (ports.empty()) std::fputs("no serial ports found\n", stderr);
  std::fputs(PortListing(ports).c_str(), stdout);
  return kExitSuccess;
}

}  // namespace

extern constinit const CommandSpec kPortsCommand{
    .name = "ports",
    .summary = "list the serial ports of this machine, with what each is",
    .footer = kFooter,
    .run = RunPorts,
};

}  // namespace quorv::cli
