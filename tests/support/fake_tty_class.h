// A made-up /sys/class/tty with its devices tree and a /dev that holds
// udev's /dev/serial/by-id and by-path links, for the serial-port catalogue.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace quorv::test {

class FakeTtyClass {
 public:
  std::filesystem::path classDir() const { return dir_.path() / "class" / "tty"; }
  std::filesystem::path devDir() const { return dir_.path() / "dev"; }

  // A tty whose `device` link leads to `devicePath` under the fake devices tree.
  void Tty(const std::string& name, const std::string& devicePath, const char* type = nullptr) {
    namespace fs = std::filesystem;
    const fs::path entry = classDir() / name;
    fs::create_directories(entry);
    if (!devicePath.empty()) {
      const fs::path target = dir_.path() / "devices" / devicePath;
      fs::create_directories(target);
      fs::create_directory_symlink(target, entry / "device");
    }
    if (type) dir_.Write((fs::path("class") / "tty" / name / "type").string(), type);
  }

  // A USB device directory with what a USB serial adapter tells of itself;
  // an empty text leaves its file out.
  void UsbDevice(const std::string& devicePath, const std::string& product,
                 const std::string& vendorId = "0403", const std::string& productId = "6001",
                 const std::string& serial = "") {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path("devices") / devicePath;
    fs::create_directories(dir_.path() / dir);
    const std::pair<const char*, const std::string*> files[] = {{"idVendor", &vendorId},
                                                                {"idProduct", &productId},
                                                                {"product", &product},
                                                                {"serial", &serial}};
    for (const auto& [name, text] : files) {
      if (!text->empty()) dir_.Write((dir / name).string(), *text + "\n");
    }
  }

  // udev's link /dev/serial/KIND/NAME to ../../DEVICE (KIND: by-id, by-path).
  void SerialLink(const std::string& kind, const std::string& name, const std::string& device) {
    namespace fs = std::filesystem;
    const fs::path dir = devDir() / "serial" / kind;
    fs::create_directories(dir);
    fs::create_symlink(fs::path("..") / ".." / device, dir / name);
  }

 private:
  TempDir dir_;
};

}  // namespace quorv::test
