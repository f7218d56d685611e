// The serial-port catalogue over a made-up tty class directory.
#include "link/port_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

namespace fs = std::filesystem;

class FakeTtyClass {
 public:
  fs::path classDir() const { return dir_.path() / "class" / "tty"; }

  // A tty whose `device` link leads to `devicePath` under the fake devices tree.
  void Tty(const std::string& name, const std::string& devicePath, const char* type = nullptr) {
    const fs::path entry = classDir() / name;
    fs::create_directories(entry);
    if (!devicePath.empty()) {
      const fs::path target = dir_.path() / "devices" / devicePath;
      fs::create_directories(target);
      fs::create_directory_symlink(target, entry / "device");
    }
    if (type) dir_.Write((fs::path("class") / "tty" / name / "type").string(), type);
  }

  // A USB device directory that names its product.
  void UsbDevice(const std::string& devicePath, const std::string& product) {
    const fs::path dir = dir_.path() / "devices" / devicePath;
    fs::create_directories(dir);
    dir_.Write((fs::path("devices") / devicePath / "idVendor").string(), "0403\n");
    dir_.Write((fs::path("devices") / devicePath / "product").string(), product + "\n");
  }

 private:
  test::TempDir dir_;
};

TEST(PortCatalogue, ListsHardwarePortsInNaturalOrder) {
  FakeTtyClass sys;
  sys.Tty("tty0", "");  // virtual terminals and the like have no device
  sys.Tty("ptmx", "");
  sys.Tty("ttyS10", "platform/serial8250/port.10", "4\n");
  sys.Tty("ttyS1", "platform/serial8250/port.1", "0\n");  // no UART behind it
  sys.Tty("ttyS2", "platform/serial8250/port.2", "4\n");
  sys.Tty("ttyS0", "platform/serial8250/port.0", "4\n");
  sys.UsbDevice("pci0/usb1/1-1", "FT232R USB UART");
  sys.Tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
  sys.UsbDevice("pci0/usb1/1-2", "CDC Serial");
  sys.Tty("ttyACM0", "pci0/usb1/1-2/1-2:1.0");

  const auto ports = ListSerialPortsIn(sys.classDir().string(), "/dev");
  ASSERT_EQ(ports.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {{"/dev/ttyACM0", "CDC Serial"},
                                                          {"/dev/ttyS0", ""},
                                                          {"/dev/ttyS2", ""},
                                                          {"/dev/ttyS10", ""},
                                                          {"/dev/ttyUSB0", "FT232R USB UART"}};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].path, expected[i].first);
    EXPECT_EQ(ports[i].description, expected[i].second);
  }
  EXPECT_TRUE(ListSerialPortsIn((sys.classDir() / "missing").string(), "/dev").empty());
}

TEST(PortCatalogue, NaturalOrderComparesNumbersByValue) {
  const std::pair<const char*, const char*> ordered[] = {
      {"ttyS2", "ttyS10"}, {"ttyS9", "ttyUSB0"}, {"ttyUSB1", "ttyUSB10"},
      {"ttyS", "ttyS0"},   {"ttyACM0", "ttyS0"}, {"ttyS02", "ttyS2"},
  };
  for (const auto& [less, more] : ordered) {
    EXPECT_TRUE(NaturalLess(less, more)) << less << " < " << more;
    EXPECT_FALSE(NaturalLess(more, less)) << more << " < " << less;
  }
  EXPECT_FALSE(NaturalLess("ttyS3", "ttyS3"));
}

}  // namespace
}  // namespace quorv
