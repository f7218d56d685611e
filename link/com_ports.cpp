/*
 * Turns the device manager's Ports entries and the serial-port names the drivers publish into one
 * list of COMn ports with descriptions. ComPortNumber parses a name into a number, or 0 to reject
 * it. ComPortDescription joins the trimmed friendly name with the USB vendor and product ids from
 * the hardware id and the serial number from the instance id. MergeComPorts keys everything by
 * number in a std::map, so each port appears once and in number order. The first device whose
 * description is not empty supplies it; published names only add numbers not yet seen.
 */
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
  // The bound leaves room for the key and four digits, so substr never runs past the end; only the
  // first match of the key is looked at, and if its digits are not hex the result is empty rather
  // than a later match.
  for (std::size_t at = 0; at + key.size() + 4 <= hardwareId.size(); ++at) {
    if (!StartsWithNoCase(hardwareId.substr(at), key)) continue;
    std::string digits(hardwareId.substr(at + key.size(), 4));
    const bool hex = std::all_of(digits.begin(), digits.end(),
                                 [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!hex) return {};
    // Lowercased, so "VID_04A3" yields "04a3".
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

std::string UsbSerialNumber(std::string_view instanceId) {
  // BUS\DEVICE\INSTANCE
  const auto first = instanceId.find('\\');
  if (first == std::string_view::npos) return {};
  const auto second = instanceId.find('\\', first + 1);
  if (second == std::string_view::npos) return {};
  const std::string_view bus = instanceId.substr(0, first);
  const std::string_view device = instanceId.substr(first + 1, second - first - 1);
  const std::string_view instance = instanceId.substr(second + 1);
  if (StartsWithNoCase(bus, "FTDIBUS")) {
    // VID_0403+PID_6001+A10K2XYZA: the serial number and the channel's letter.
    const auto plus = device.rfind('+');
    // The serial needs at least one character between the '+' and the trailing channel letter:
    // "+A10K2XYZA" gives "A10K2XYZ".
    if (plus == std::string_view::npos || device.size() - plus < 3) return {};
    return std::string(device.substr(plus + 1, device.size() - plus - 2));
  }
  if (!StartsWithNoCase(bus, "USB") || instance.empty()) return {};
  // An instance part with '&' is an id Windows made up, not a serial number.
  if (instance.find('&') != std::string_view::npos) return {};
  return std::string(instance);
}

std::string ComPortDescription(const ComPortDevice& device) {
  // The device manager appends " (COM5)" to the name; the list shows the port already.
  std::string name = device.friendlyName;
  const std::string suffix = " (" + device.portName + ")";
  // Matched without regard to case. A missing port name would make the suffix " ()", so nothing is
  // trimmed then.
  if (!device.portName.empty() && name.size() >= suffix.size() &&
      StartsWithNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix)) {
    name.resize(name.size() - suffix.size());
  }
  const std::string vendor = UsbIdAfter(device.hardwareId, "VID_");
  const std::string product = UsbIdAfter(device.hardwareId, "PID_");
  // Without both ids, only the trimmed friendly name is returned.
  if (vendor.empty() || product.empty()) return name;
  std::string usb = "USB " + vendor + ":" + product;
  if (const std::string serial = UsbSerialNumber(device.instanceId); !serial.empty()) {
    usb += ", serial " + serial;
  }
  // With no friendly name, only the USB part is returned.
  return name.empty() ? usb : name + ", " + usb;
}

std::vector<PortInfo> MergeComPorts(const std::vector<ComPortDevice>& devices,
                                    const std::vector<std::string>& publishedNames) {
  std::map<int, std::string> byNumber;  // number -> description
  for (const ComPortDevice& device : devices) {
    const int number = ComPortNumber(device.portName);
    // LPT ports and malformed names give 0 and are skipped.
    if (number == 0) continue;
    std::string& description = byNumber[number];
    // A device whose description comes out empty leaves the slot open for a later entry with the
    // same number.
    if (description.empty()) description = ComPortDescription(device);
  }
  for (const std::string& name : publishedNames) {
    const int number = ComPortNumber(name);
    // try_emplace keeps a description a device gave and adds an empty one for a new number.
    if (number != 0) byNumber.try_emplace(number);
  }
  std::vector<PortInfo> ports;
  ports.reserve(byNumber.size());
  for (const auto& [number, description] : byNumber) {
    // The name is rebuilt from the number, so "com5" is listed as COM5.
    ports.push_back({"COM" + std::to_string(number), description});
  }
  return ports;
}

}  // namespace quorv
