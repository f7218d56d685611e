// On Windows the ports offered are the fixed names COM1 to COM19, present or
// not: opening one that is absent fails with a clear reason.
#include <string>

#include "link/port_catalogue.h"

namespace quorv {

std::vector<PortInfo> ListSerialPorts() {
  constexpr int kPortCount = 19;
  std::vector<PortInfo> ports;
  ports.reserve(kPortCount);
  for (int number = 1; number <= kPortCount; ++number) {
    ports.push_back({"COM" + std::to_string(number), ""});
  }
  return ports;
}

}  // namespace quorv
