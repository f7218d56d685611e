// The port taken when none is named: the one USB serial adapter present.
#include "cli/port_choice.h"

#include <gtest/gtest.h>

namespace quorv::cli {
namespace {

// Each case gives the ports found, the ports expected to be taken and pieces the message must
// hold. Only the one-adapter case takes a port, and both refusals name "verify", the command
// passed to ChoosePortByItself.
TEST(PortChoiceTest, TakesTheOneAdapterAndListsWhatWasFoundOtherwise) {
  const struct {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> taken;
    std::vector<std::string> says;
  } cases[] = {
      {"one adapter", {"/dev/ttyUSB0"}, {"/dev/ttyUSB0"}, {"using /dev/ttyUSB0"}},
      {"none", {}, {}, {"verify needs a port: -p PORT", "no USB serial adapter", "/dev/ttyUSB*"}},
      {"several",
       {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"},
       {},
       {"verify needs a port: -p PORT", "3 USB serial adapters",
        "/dev/ttyACM0, /dev/ttyUSB0, /dev/ttyUSB1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PortChoice choice = ChoosePortByItself(c.present, "verify");
    EXPECT_EQ(choice.ports, c.taken);
    for (const std::string& part : c.says) {
      EXPECT_NE(choice.message.find(part), std::string::npos) << choice.message;
    }
  }
}

// The eight commands in the first list must need a probe port and the three in the second must
// not; a command in neither list is not checked here.
TEST(PortChoiceTest, OnlyCommandsThatTalkToAProbeLookForOne) {
  for (const char* command :
       {"info", "update", "verify", "backup", "erase", "netconfig", "read-memory", "start"}) {
    EXPECT_TRUE(NeedsProbePort(command)) << command;
  }
  for (const char* command : {"ports", "image-info", "watch"}) {
    EXPECT_FALSE(NeedsProbePort(command)) << command;
  }
}

}  // namespace
}  // namespace quorv::cli
