#include "link/com_ports.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace quorv {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) ==
                  std::toupper(static_cast<unsigned char>(b));
         });
}

// The four hex digits after `key` ("VID_") in a hardware id, or empty.
std::string UsbIdAfter(std::string_view hardwareId, std::string_view key) {
  for (std::size_t at = 0; at + key.size() + 4 <= hardwareId.size(); ++at) {
    if (!StartsWithNoCase(hardwareId.substr(at), key)) continue;
    std::string digits(hardwareId.substr(at + key.size(), 4));
    const bool hex = std::all_of(digits.begin(), digits.end(),
                                 [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!hex) return {};
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return digits;
  }
  return {};
}

}  // namespace

int ComPortNumber(std::string_view name) {
  // No leading zero: the system names no port COM05.
  if (name.size() < 4 || name.size() > 6 || !StartsWithNoCase(name, "COM") || name[3] == '0') {
    return 0;
  }
  int number = 0;
  for (const char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::string ComPortDescription(const ComPortDevice& device) {
  // The device manager appends " (COM5)" to the name; the list shows the port already.
  std::string name = device.friendlyName;
  const std::string suffix = " (" + device.portName + ")";
  if (!device.portName.empty() && name.size() >= suffix.size() &&
      StartsWithNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix)) {
    name.resize(name.size() - suffix.size());
  }
  const std::string vendor = UsbIdAfter(device.hardwareId, "VID_");
  const std::string product = UsbIdAfter(device.hardwareId, "PID_");
  if (vendor.empty() || product.empty()) return name;
  const std::string usb = "USB " + vendor + ":" + product;
  return name.empty() ? usb : name + ", " + usb;
}

std::vector<PortInfo> MergeComPorts(const std::vector<ComPortDevice>& devices,
                                    const std::vector<std::string>& publishedNames) {
  std::map<int, std::string> byNumber;  // number -> description
  for (const ComPortDevice& device : devices) {
    const int number = ComPortNumber(device.portName);
    if (number == 0) continue;
    std::string& description = byNumber[number];
    if (description.empty()) description = ComPortDescription(device);
  }
  for (const std::string& name : publishedNames) {
    const int number = ComPortNumber(name);
    if (number != 0) byNumber.try_emplace(number);
  }
  std::vector<PortInfo> ports;
  ports.reserve(byNumber.size());
  for (const auto& [number, description] : byNumber) {
    ports.push_back({"COM" + std::to_string(number), description});
  }
  return ports;
}

}  // namespace quorv
