// The ports of one run, checked before any of them is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorv::cli {

// A port named twice: the second name and the first it repeats. Device paths
// are compared by what they lead to (a symbolic link to /dev/ttyUSB0 is
// /dev/ttyUSB0); serial-server addresses (rfc2217://, tcp://) by their text.
struct RepeatedPort {
  std::string first;
  std::string again;
};
std::optional<RepeatedPort> FindRepeatedPort(const std::vector<std::string>& ports);

// Splits a comma-separated list of ports (as in QUORV_PORT), dropping empty items.
std::vector<std::string> SplitPortList(const std::string& list);

}  // namespace quorv::cli
