// Serial ports on Linux, from the tty class in sysfs: every tty with a
// hardware device behind it, except serial-core ports that the driver found
// no UART for (type 0), which every PC has by the handful.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/port_catalogue.h"

namespace quorv {
namespace {

namespace fs = std::filesystem;

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// A USB adapter's product name, ids and serial number, from its USB device a
// few levels above the tty's interface: "FT232R USB UART, USB 0403:6001,
// serial A10K2XYZ".
std::string UsbDescription(const fs::path& ttyEntry) {
  std::error_code ec;
  fs::path dir = fs::canonical(ttyEntry / "device", ec);
  if (ec) return {};
  for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    std::string text = ReadFirstLine(dir / "product");
    const std::string vendor = ReadFirstLine(dir / "idVendor");
    const std::string product = ReadFirstLine(dir / "idProduct");
    if (!vendor.empty() && !product.empty()) {
      text += text.empty() ? "USB " : ", USB ";
      text += vendor;
      text += ':';
      text += product;
    }
    if (const std::string serial = ReadFirstLine(dir / "serial"); !serial.empty()) {
      text += text.empty() ? "serial " : ", serial ";
      text += serial;
    }
    return text;
  }
  return {};
}

// The links that udev keeps for the device `devDir/name` under
// devDir/serial/by-id and by-path. They are relative ("../../ttyUSB0"):
// resolved by their text, so that a link need not lead to a device to match.
std::vector<std::string> StableNames(const fs::path& devDir, const std::string& name) {
  std::vector<std::string> names;
  const fs::path device = (devDir / name).lexically_normal();
  for (const char* kind : {"by-id", "by-path"}) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(devDir / "serial" / kind, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(it->path(), linkError);
      if (linkError) continue;
      if ((it->path().parent_path() / target).lexically_normal() == device) {
        found.push_back(it->path().string());
      }
    }
    std::sort(found.begin(), found.end());
    names.insert(names.end(), found.begin(), found.end());
  }
  return names;
}

bool IsUnknownSerialCorePort(const fs::path& ttyEntry) {
  std::error_code ec;
  const fs::path typeFile = ttyEntry / "type";
  return fs::exists(typeFile, ec) && ReadFirstLine(typeFile) == "0";
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j]));
    if (digitA && digitB) {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      // Compare the numbers without leading zeros: first by length, then by digits.
      std::size_t startA = i;
      std::size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::string_view numA(a.data() + startA, endA - startA);
      const std::string_view numB(b.data() + startB, endB - startB);
      if (numA.size() != numB.size()) return numA.size() < numB.size();
      if (numA != numB) return numA < numB;
      i = endA;
      j = endB;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal apart from leading zeros: any stable order will do
}

std::vector<PortInfo> ListSerialPortsIn(const std::string& ttyClassDir, const std::string& devDir) {
  std::vector<PortInfo> ports;
  std::error_code ec;
  for (fs::directory_iterator it(ttyClassDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code linkError;
    if (!fs::exists(entry / "device", linkError)) continue;  // virtual terminals, consoles, ptys
    if (IsUnknownSerialCorePort(entry)) continue;
    const std::string name = entry.filename().string();
    ports.push_back(
        {(fs::path(devDir) / name).string(), UsbDescription(entry), StableNames(devDir, name)});
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.path, b.path); });
  return ports;
}

std::vector<PortInfo> ListSerialPorts() {
  return ListSerialPortsIn("/sys/class/tty", "/dev");
}

}  // namespace quorv
