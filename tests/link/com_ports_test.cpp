// The Windows COM port list as made from the device manager's entries and
// the names the serial drivers publish.
#include "link/com_ports.h"

#include <gtest/gtest.h>

namespace quorv {
namespace {

TEST(ComPorts, NumbersOnlyComPortNames) {
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1},  {"com12", 12}, {"Com256", 256}, {"COM", 0}, {"COM0", 0},
      {"COM05", 0}, {"COM5x", 0},  {"LPT1", 0},     {"", 0},    {"COM1234", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(ComPortNumber(name), number) << name;
}

TEST(ComPorts, DescribesTheAdapterWithoutRepeatingThePort) {
  struct Case {
    ComPortDevice device;
    const char* description;
  };
  const Case cases[] = {
      {{"COM5", "USB Serial Port (COM5)", "USB\\VID_0403&PID_6001&REV_0600", ""},
       "USB Serial Port, USB 0403:6001"},
      // The FTDI driver's own bus, ids in lower case in the output.
      {{"COM7", "USB Serial Port (COM7)", "FTDIBUS\\COMPORT&VID_0403&PID_6015", ""},
       "USB Serial Port, USB 0403:6015"},
      {{"COM3", "Prolific USB-to-Serial Comm Port (com3)", "USB\\Vid_067b&Pid_2303&Rev_0300", ""},
       "Prolific USB-to-Serial Comm Port, USB 067b:2303"},
      // An on-board UART: no USB ids.
      {{"COM1", "Communications Port (COM1)", "ACPI\\PNP0501", ""}, "Communications Port"},
      // The port in the name is another one: kept as the device manager wrote it.
      {{"COM4", "Bluetooth link (COM9)", "BTHENUM\\{00001101}", ""}, "Bluetooth link (COM9)"},
      {{"COM8", "", "USB\\VID_2341&PID_0043", ""}, "USB 2341:0043"},
      // Ids that are not four hex digits are not ids.
      {{"COM2", "Modem (COM2)", "USB\\VID_04XY&PID_1", ""}, "Modem"},
      {{"COM6", "", "", ""}, ""},
      // The USB serial number from the instance id, of the USB bus or of the FTDI driver's.
      {{"COM5", "USB Serial Port (COM5)", "USB\\VID_0403&PID_6001",
        "USB\\VID_0403&PID_6001\\A10K2XYZ"},
       "USB Serial Port, USB 0403:6001, serial A10K2XYZ"},
      {{"COM7", "USB Serial Port (COM7)", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
        "FTDIBUS\\VID_0403+PID_6001+A10K3ABCA\\0000"},
       "USB Serial Port, USB 0403:6001, serial A10K3ABC"},
      // An id that Windows made up for a device without a serial number.
      {{"COM9", "USB-SERIAL CH340 (COM9)", "USB\\VID_1A86&PID_7523",
        "USB\\VID_1A86&PID_7523\\5&2B5C6B1&0&2"},
       "USB-SERIAL CH340, USB 1a86:7523"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComPortDescription(c.device), c.description) << c.device.friendlyName;
  }
}

TEST(ComPorts, MergesBothSourcesOnceEachInNumberOrder) {
  const std::vector<ComPortDevice> devices = {
      {"COM10", "USB Serial Port (COM10)", "USB\\VID_0403&PID_6001", ""},
      {"LPT1", "Printer Port (LPT1)", "ACPI\\PNP0400", ""},  // the Ports class has these too
      {"COM2", "Communications Port (COM2)", "ACPI\\PNP0501", ""},
      {"", "Unconfigured", "", ""},
  };
  // Published under \Device\... value names; a virtual port without a device
  // entry (COM21), and ports the device entries have already.
  const std::vector<std::string> published = {"COM2", "COM21", "com10", "COM3", "bogus"};

  const std::vector<PortInfo> ports = MergeComPorts(devices, published);
  const std::pair<const char*, const char*> expected[] = {
      {"COM2", "Communications Port"},
      {"COM3", ""},
      {"COM10", "USB Serial Port, USB 0403:6001"},
      {"COM21", ""},
  };
  ASSERT_EQ(ports.size(), std::size(expected));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].path, expected[i].first) << i;
    EXPECT_EQ(ports[i].description, expected[i].second) << i;
  }
  EXPECT_TRUE(MergeComPorts({}, {}).empty());
}

}  // namespace
}  // namespace quorv
