// The serial-port catalogue over a made-up tty class directory.
#include "link/port_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_tty_class.h"

namespace quorv {
namespace {

namespace fs = std::filesystem;

using test::FakeTtyClass;

// Of nine tty entries only five are listed: the two without a device and ttyS1, marked as having
// no UART, are left out. The rest sort by name, with digit runs read as numbers, and only USB
// ports get a description.
TEST(PortCatalogue, ListsHardwarePortsInNaturalOrder) {
  FakeTtyClass sys;
  sys.Tty("tty0", "");  // virtual terminals and the like have no device
  sys.Tty("ptmx", "");
  sys.Tty("ttyS10", "platform/serial8250/port.10", "4\n");
  sys.Tty("ttyS1", "platform/serial8250/port.1", "0\n");  // no UART behind it
  sys.Tty("ttyS2", "platform/serial8250/port.2", "4\n");
  sys.Tty("ttyS0", "platform/serial8250/port.0", "4\n");
  sys.UsbDevice("pci0/usb1/1-1", "FT232R USB UART", "0403", "6001", "");
  // ttyUSB0's device path goes below the interface and ttyACM0's stops at the interface, yet both
  // are described from the USB device above them.
  sys.Tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
  sys.UsbDevice("pci0/usb1/1-2", "CDC Serial", "2e8a", "000a", "");
  sys.Tty("ttyACM0", "pci0/usb1/1-2/1-2:1.0");

  // The port path is the dev prefix joined to the tty name, so "/dev" needs no real directory
  // here.
  const auto ports = ListSerialPortsIn(sys.classDir().string(), "/dev");
  ASSERT_EQ(ports.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {
      {"/dev/ttyACM0", "CDC Serial, USB 2e8a:000a"},
      {"/dev/ttyS0", ""},
      {"/dev/ttyS2", ""},
      {"/dev/ttyS10", ""},
      {"/dev/ttyUSB0", "FT232R USB UART, USB 0403:6001"}};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].path, expected[i].first);
    EXPECT_EQ(ports[i].description, expected[i].second);
  }
  // A class directory that does not exist gives an empty list, not an error.
  EXPECT_TRUE(ListSerialPortsIn((sys.classDir() / "missing").string(), "/dev").empty());
}

// Two adapters of one kind: each told by its USB serial number and by the
// stable links udev made for it, and a link to another device is not its.
TEST(PortCatalogue, TellsTwoAdaptersOfOneKindApart) {
  FakeTtyClass sys;
  sys.UsbDevice("pci0/usb1/1-1", "FT232R USB UART", "0403", "6001", "A10K2XYZ");
  sys.Tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
  sys.UsbDevice("pci0/usb1/1-2", "FT232R USB UART", "0403", "6001", "A10K3ABC");
  sys.Tty("ttyUSB1", "pci0/usb1/1-2/1-2:1.0/ttyUSB1");
  // An adapter without product name or serial number still shows its ids.
  sys.UsbDevice("pci0/usb1/1-3", "", "1a86", "7523", "");
  sys.Tty("ttyUSB2", "pci0/usb1/1-3/1-3:1.0/ttyUSB2");
  sys.SerialLink("by-id", "usb-FTDI_FT232R_USB_UART_A10K2XYZ-if00-port0", "ttyUSB0");
  sys.SerialLink("by-id", "usb-FTDI_FT232R_USB_UART_A10K3ABC-if00-port0", "ttyUSB1");
  sys.SerialLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
  sys.SerialLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");
  sys.SerialLink("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB2");
  // This link points at ttyUSB10, which has no class entry, so it turns up in no port's stable
  // names.
  sys.SerialLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0-old", "ttyUSB10");

  const std::string dev = sys.devDir().string();
  const auto ports = ListSerialPortsIn(sys.classDir().string(), dev);
  ASSERT_EQ(ports.size(), 3u);
  struct Expected {
    const char* description;
    std::vector<std::string> stableNames;
  };
  const Expected expected[] = {
      {"FT232R USB UART, USB 0403:6001, serial A10K2XYZ",
       {dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2XYZ-if00-port0",
        dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"}},
      {"FT232R USB UART, USB 0403:6001, serial A10K3ABC",
       {dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ABC-if00-port0",
        dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}},
      {"USB 1a86:7523", {dev + "/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0"}},
  };
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i].path);
    // Natural order puts the three ports at ttyUSB0, ttyUSB1 and ttyUSB2, so the index gives each
    // expected name.
    EXPECT_EQ(ports[i].path, dev + "/ttyUSB" + std::to_string(i));
    EXPECT_EQ(ports[i].description, expected[i].description);
    // Within one port, by-id links come before by-path links.
    EXPECT_EQ(ports[i].stableNames, expected[i].stableNames);
  }
}

TEST(PortCatalogue, NaturalOrderComparesNumbersByValue) {
  // Each pair is strictly ordered: the number runs 2 and 10 compare by value, ttyS is a prefix of
  // ttyS0, ACM sorts before S before USB, and ttyS02 sorts before ttyS2 even though both read as
  // two.
  const std::pair<const char*, const char*> ordered[] = {
      {"ttyS2", "ttyS10"}, {"ttyS9", "ttyUSB0"}, {"ttyUSB1", "ttyUSB10"},
      {"ttyS", "ttyS0"},   {"ttyACM0", "ttyS0"}, {"ttyS02", "ttyS2"},
  };
  for (const auto& [less, more] : ordered) {
    EXPECT_TRUE(NaturalLess(less, more)) << less << " < " << more;
    EXPECT_FALSE(NaturalLess(more, less)) << more << " < " << less;
  }
  // Equal names are not less than each other, so the order is strict.
  EXPECT_FALSE(NaturalLess("ttyS3", "ttyS3"));
}

}  // namespace
}  // namespace quorv
