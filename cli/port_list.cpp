#include "cli/port_list.h"

#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorv::cli {
namespace {

bool IsServerAddress(const std::string& port) {
  return port.rfind("rfc2217://", 0) == 0 || port.rfind("tcp://", 0) == 0;
}

// What a port name stands for: the device itself where it can be found, else
// the name as written (a missing port fails later, with its own error).
std::string Identity(const std::string& port) {
  if (IsServerAddress(port)) return "server:" + port;
#ifndef _WIN32
  // Device numbers also tell apart two device nodes of one device (udev's
  // /dev/serial/by-id names are symbolic links, but mknod copies are not).
  struct stat info {};
  if (::stat(port.c_str(), &info) == 0) {
    if (S_ISCHR(info.st_mode)) return "char:" + std::to_string(info.st_rdev);
    return "file:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
#endif
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(port, error);
  return "path:" + (error ? port : canonical.string());
}

}  // namespace

std::optional<RepeatedPort> FindRepeatedPort(const std::vector<std::string>& ports) {
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    seen.push_back(Identity(ports[i]));
    for (std::size_t j = 0; j < i; ++j) {
      if (seen[j] == seen[i]) return RepeatedPort{ports[j], ports[i]};
    }
  }
  return std::nullopt;
}

std::vector<std::string> SplitPortList(const std::string& list) {
  std::vector<std::string> ports;
  std::stringstream stream(list);
  std::string item;
  while (std::getline(stream, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const auto last = item.find_last_not_of(" \t");
    ports.push_back(item.substr(first, last - first + 1));
  }
  return ports;
}

}  // namespace quorv::cli
