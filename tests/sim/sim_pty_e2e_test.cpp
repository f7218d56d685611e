// End to end: the host's real serial backend on a pseudo-terminal served by
// the quorvsim program, in real time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "link/link_startup.h"
#include "loader/commands.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using test::SimProcess;

// A link to a freshly started simulator, counting the start-up frames sent.
struct PtyHost {
  // Starts the quorvsim program through SimProcess with command-line options, opens its
  // pseudo-terminal with the host's real serial backend, and sends the same commands as the
  // virtual-time tests, in real time. PtyHost watches sent frames through link.onFrame and counts
  // start-up pings and speed requests, so a test can tell a quick check from a full speed
  // negotiation; its destructor closes the link. The tests cover the listen speed, the serial
  // number, fault options, closing the line, and a state file kept in sync. They also cover a
  // symbolic link to the device and one process serving several probes.
  explicit PtyHost(std::vector<std::string> args) : sim(std::move(args)) {
    link.onFrame = [this](const FrameTrace& frame) {
      // Only frames the host sends with at least three payload bytes are examined; a start-up
      // frame has 0x00 first and its command at index 2.
      if (frame.direction != FrameDirection::kSent || frame.payload.size() < 3) return;
      if (frame.payload[0] == 0x00 && frame.payload[2] == LINK_CMD_PING) ++pings;
      if (frame.payload[0] == 0x00 && frame.payload[2] == LINK_CMD_SET_SPEED) ++speedRequests;
    };
  }
  // The destructor body runs before the members are destroyed, so the link is closed while the
  // simulator is still running.
  ~PtyHost() { LinkClose(link); }
  StatusCode Open() { return LinkOpenDevice(link, sim.devicePath(), 115200); }

  SimProcess sim;
  LoaderLink link;
  int pings = 0;
  int speedRequests = 0;
};

std::string UesBits(const std::string& text) {
  std::string bits;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1 ? '1' : '0');
  }
  bits.resize(kUesBitChars, '0');
  return bits;
}

class ListenSpeedTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(ListenSpeedTest, OpensAt115200AndReopensWithTheQuickCheck) {
  // The simulator starts listening at the parameter speed, while the host always asks for 115200.
  PtyHost host({"--listen-speed", std::to_string(GetParam())});
  ASSERT_TRUE(host.sim.ok()) << host.sim.error();
  ASSERT_EQ(host.Open(), kOk);
  EXPECT_EQ(host.link.speed, 115200u);
  // Only a start at 115200 skips the speed request.
  EXPECT_EQ(host.speedRequests, GetParam() == 115200 ? 0 : 1);
  ProbeIdentity id;
  EXPECT_EQ(LoaderIdentify(host.link, id), kOk);

  // The simulator survives the host closing and reopening the device, and
  // still listens at 115200: one ping, no speed request.
  LinkClose(host.link);
  // The counters are reset so that the reopen is counted on its own.
  host.pings = host.speedRequests = 0;
  ASSERT_EQ(host.Open(), kOk);
  EXPECT_EQ(host.pings, 1);
  EXPECT_EQ(host.speedRequests, 0);
  EXPECT_EQ(LoaderIdentify(host.link, id), kOk);
}

INSTANTIATE_TEST_SUITE_P(AllSpeeds, ListenSpeedTest,
                         testing::Values(9600u, 19200u, 38400u, 57600u, 115200u));

// A fresh simulator has no firmware marker and no UES signature, so both of those versions come
// back as 0.
TEST(SimPtyTest, IdentifiesEightAndTenCharacterSerials) {
  for (const char* serial : {"QX123456", "QX12345678"}) {
    SCOPED_TRACE(serial);
    PtyHost host({"--listen-speed", "115200", "--serial", serial});
    ASSERT_TRUE(host.sim.ok()) << host.sim.error();
    ASSERT_EQ(host.Open(), kOk);
    ProbeIdentity id;
    ASSERT_EQ(LoaderIdentify(host.link, id), kOk);
    EXPECT_EQ(id.serialNumber, serial);
    EXPECT_EQ(id.loaderVersion, 102);
    EXPECT_EQ(id.firmwareVersion, 0);
    EXPECT_EQ(id.logicVersion, 0);
  }
}

TEST(SimPtyTest, FlashReadEraseProgramRoundTrip) {
  PtyHost host({"--listen-speed", "115200"});
  ASSERT_TRUE(host.sim.ok()) << host.sim.error();
  ASSERT_EQ(host.Open(), kOk);
  // Bytes that need stuffing on the wire, in both directions.
  std::uint8_t data[16] = {0x10, 0x02, 0x10, 0x03, 0x10, 0x10, 0xAA, 0x55,
                           0x00, 0xFF, 0x10, 0x7F, 0x80, 0x01, 0x10, 0x10};
  // The data holds 0x10 bytes next to 0x02, 0x03 and 0x10, which the framing must stuff in both
  // directions. The sector is erased first because programming only clears bits.
  ASSERT_EQ(LoaderEraseSector(host.link, 0x10C0000), kOk);
  ASSERT_EQ(LoaderProgramMemory(host.link, 0x10C0010, 16, data), kOk);
  std::uint8_t read[16] = {};
  ASSERT_EQ(LoaderReadMemory(host.link, 0x10C0010, 16, read), kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 16), std::vector<std::uint8_t>(data, data + 16));
  ASSERT_EQ(LoaderEraseSector(host.link, 0x10C0000), kOk);
  ASSERT_EQ(LoaderReadMemory(host.link, 0x10C0010, 16, read), kOk);
  // A second erase of the same sector brings every byte back to 0xFF.
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 16), std::vector<std::uint8_t>(16, 0xFF));
  // 0x2000000 is outside the flash, so both the erase and the program are refused.
  EXPECT_EQ(LoaderEraseSector(host.link, 0x2000000), kEraseFailed);
  EXPECT_EQ(LoaderProgramMemory(host.link, 0x2000000, 16, data), kProgramFailed);
}

TEST(SimPtyTest, EveryEpldCommand) {
  PtyHost host({"--listen-speed", "115200"});
  ASSERT_TRUE(host.sim.ok()) << host.sim.error();
  ASSERT_EQ(host.Open(), kOk);
  ASSERT_EQ(LoaderSetIsp(host.link, true), kOk);
  std::uint8_t type = 0;
  ASSERT_EQ(LoaderReadEpldType(host.link, type), kOk);
  EXPECT_EQ(type, 19);
  ASSERT_EQ(LoaderEraseEpld(host.link), kOk);
  std::string row(kFuseRowChars, '1');
  // Every third fuse is cleared, and the row goes into the last row, 133.
  for (std::size_t i = 0; i < row.size(); i += 3) row[i] = '0';
  ASSERT_EQ(LoaderProgramFuseRow(host.link, 133, row), kOk);
  std::string programmed, erased;
  ASSERT_EQ(LoaderReadFuseRow(host.link, 133, programmed, erased), kOk);
  EXPECT_EQ(programmed, row);
  EXPECT_EQ(erased, row);
  // Row 0 was not programmed, so after the erase it reads all '1'.
  ASSERT_EQ(LoaderReadFuseRow(host.link, 0, programmed, erased), kOk);
  EXPECT_EQ(programmed, std::string(kFuseRowChars, '1'));
  ASSERT_EQ(LoaderProgramUes(host.link, UesBits("B6001E7105")), kOk);
  std::string ues;
  ASSERT_EQ(LoaderReadUes(host.link, ues), kOk);
  EXPECT_EQ(ues, UesBits("B6001E7105"));
  ASSERT_EQ(LoaderSetIsp(host.link, false), kOk);
  ProbeIdentity id;
  ASSERT_EQ(LoaderIdentify(host.link, id), kOk);
  EXPECT_EQ(id.logicVersion, 105);
  EXPECT_EQ(LoaderStartFirmware(host.link), kOk);
}

TEST(SimPtyTest, RetriesRecoverFromACorruptedOrDroppedReply) {
  for (const char* fault : {"--corrupt-reply", "--drop-reply"}) {
    SCOPED_TRACE(fault);
    // The value 1 spoils only the first reply, which the host's retry gets past.
    PtyHost host({"--listen-speed", "115200", fault, "1"});
    ASSERT_TRUE(host.sim.ok()) << host.sim.error();
    ASSERT_EQ(host.Open(), kOk);
    ProbeIdentity id;
    EXPECT_EQ(LoaderIdentify(host.link, id), kOk);
    EXPECT_EQ(id.serialNumber, "12345678");
  }
}

TEST(SimPtyTest, SilentSimulatorGivesNoReply) {
  // Every reply is dropped: opening still succeeds, but identification gets no reply.
  PtyHost host({"--listen-speed", "115200", "--drop-rate", "1.0"});
  ASSERT_TRUE(host.sim.ok()) << host.sim.error();
  ASSERT_EQ(host.Open(), kOk);
  ProbeIdentity id;
  EXPECT_EQ(LoaderIdentify(host.link, id), kLinkNoReply);
}

TEST(SimPtyTest, ClosingTheLineEndsTheSimulator) {
  PtyHost host({"--listen-speed", "115200", "--close-after", "1"});
  ASSERT_TRUE(host.sim.ok()) << host.sim.error();
  ASSERT_EQ(host.Open(), kOk);
  EXPECT_EQ(LoaderSetIsp(host.link, true), kOk);
  // Once it has answered the first command, the simulator exits with status 0 within 3000 ms.
  EXPECT_EQ(host.sim.WaitExit(3000), 0);
  EXPECT_EQ(LoaderSetIsp(host.link, false), kLinkNoReply);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SimPtyTest, StateIsSavedAsItChangesAndLoadedAtTheNextStart) {
  test::TempDir dir;
  const std::string state = (dir.path() / "probe.json").string();
  const std::string link = (dir.path() / "ttyQuorv").string();
  const std::uint8_t firmware[] = {0xAA, 0x55, 0x55, 0xAA, 0x25, 0x69};
  {
    // --state-sync saves the state as it changes, and --link makes a symbolic link to the device,
    // which the next lines check points at it.
    PtyHost host({"--listen-speed", "115200", "--state", state, "--state-sync", "--link", link,
                  "--serial", "SAVED12345"});
    ASSERT_TRUE(host.sim.ok()) << host.sim.error();
    EXPECT_EQ(std::filesystem::read_symlink(link), host.sim.devicePath());
    ASSERT_EQ(host.Open(), kOk);
    ASSERT_EQ(LoaderEraseSector(host.link, 0x1040000), kOk);
    ASSERT_EQ(LoaderProgramMemory(host.link, 0x1040000, 6, firmware), kOk);
    // Saved at once, before the simulator stops.
    EXPECT_NE(ReadFile(state).find("\"bytes\": \"AA5555AA2569\""), std::string::npos);
    LinkClose(host.link);
    // Stopping exits with status 0 and removes the link.
    EXPECT_EQ(host.sim.Stop(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
  }
  // A new simulator using the same state file comes up with the saved serial number and firmware.
  PtyHost again({"--listen-speed", "115200", "--state", state});
  ASSERT_TRUE(again.sim.ok()) << again.sim.error();
  ASSERT_EQ(again.Open(), kOk);
  ProbeIdentity id;
  ASSERT_EQ(LoaderIdentify(again.link, id), kOk);
  EXPECT_EQ(id.serialNumber, "SAVED12345");
  // The saved word 0x2569 is reported as firmware version 105, as in the virtual-time tests.
  EXPECT_EQ(id.firmwareVersion, 105);
}

// One process serves a station: each probe has its own device (reached here
// through its link), serial number and state file, and what is done to one
// stays with it.
TEST(SimPtyTest, OneProcessServesSeveralProbesEachWithItsOwnState) {
  test::TempDir dir;
  const std::string state = (dir.path() / "probe.json").string();
  const std::string link = (dir.path() / "ttyQuorv").string();
  const std::uint8_t firmware[] = {0xAA, 0x55, 0x55, 0xAA, 0x25, 0x69};
  // With three probes, the second and third probes' links and state files take -2 and -3 suffixes,
  // and those probes get the serial numbers listed below.
  SimProcess sim({"--probes", "3", "--listen-speed", "115200", "--state", state, "--state-sync",
                  "--link", link, "--serial", "QX123456"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string links[] = {link, link + "-2", link + "-3"};
  const std::string serials[] = {"QX123456", "QX123002", "QX123003"};
  // The first link points at the device path the simulator reports.
  EXPECT_EQ(std::filesystem::read_symlink(links[0]), sim.devicePath());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(serials[i]);
    LoaderLink host;
    // Each probe is opened through the target of its own link.
    ASSERT_EQ(LinkOpenDevice(host, std::filesystem::read_symlink(links[i]).string(), 115200), kOk);
    ProbeIdentity id;
    ASSERT_EQ(LoaderIdentify(host, id), kOk);
    EXPECT_EQ(id.serialNumber, serials[i]);
    EXPECT_EQ(id.firmwareVersion, 0);
    // Only the second probe is given the firmware.
    if (i == 1) {
      ASSERT_EQ(LoaderEraseSector(host, 0x1040000), kOk);
      ASSERT_EQ(LoaderProgramMemory(host, 0x1040000, 6, firmware), kOk);
    }
    LinkClose(host);
  }
  // With --state-sync, the second probe's file already holds the bytes before the stop; the other
  // two files never do.
  EXPECT_NE(ReadFile(state + "-2").find("\"bytes\": \"AA5555AA2569\""), std::string::npos);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(ReadFile(state).find("AA5555AA2569"), std::string::npos);
  EXPECT_EQ(ReadFile(state + "-3").find("AA5555AA2569"), std::string::npos);
  for (const std::string& each : links) EXPECT_FALSE(std::filesystem::is_symlink(each));
}

}  // namespace
}  // namespace quorv
