// The text of `quorvctl ports`.
#pragma once

#include <string>
#include <vector>

#include "link/port_catalogue.h"

namespace quorv::cli {

// One line per port, its path and description, each of its stable names on
// a line of its own below it, indented; the first word of every line is a
// name that -p takes. Texts from the system are escaped for the terminal.
std::string PortListing(const std::vector<PortInfo>& ports);

}  // namespace quorv::cli
