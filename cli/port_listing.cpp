/*
 * Formats the port list as text, with system strings escaped.
 */
#include "cli/port_listing.h"

#include <algorithm>

#include "cli/text_output.h"

namespace quorv::cli {

std::string PortListing(const std::vector<PortInfo>& ports) {
  std::string text;
  for (const PortInfo& port : ports) {
    std::string line = Printable(port.path);
    if (!port.description.empty()) {
      // Pads the path to 21 characters so descriptions line up. A longer path still gets one
      // space: a 25-character path becomes 26.
      line.resize(std::max<std::size_t>(line.size() + 1, 21), ' ');
      line += Printable(port.description);
    }
    text += line + "\n";
    for (const std::string& name : port.stableNames) text += "  " + Printable(name) + "\n";
  }
  return text;
}

}  // namespace quorv::cli
