// The host's link and command layers against the simulated loader, in
// virtual time: what every other layer's tests rely on.
#include "sim/sim_device.h"

#include <gtest/gtest.h>

#include <functional>

#include "link/frame.h"
#include "link/link_startup.h"
#include "loader/commands.h"

namespace quorv {
namespace {

// Runs the host's link start-up and loader commands against a SimLoader reached through a
// SimDevice, with a VirtualClock, so timeouts, delays and loader times pass without real waiting.
// SimHost builds one of each and points the LoaderLink's clock and opener at them. The device is
// built from the loader and the clock, so those two members must stay declared before it. Each
// test opens the link first, which negotiates the line speed. It then sends commands and checks
// the returned status, the loader's counters and state, and the device's view, with faults and
// speeds set through SimConfig.
struct SimHost {
  explicit SimHost(SimConfig config = {}, SimState state = {})
      : loader(std::move(config), std::move(state)) {
    link.clock = &clock;
    link.opener = device.Opener();
  }
  // Opens through the device's opener under the name "sim". The link ends at the speed the loader
  // grants, which is not always the wanted one.
  StatusCode Open(std::uint32_t wanted = 115200) { return LinkOpenDevice(link, "sim", wanted); }

  VirtualClock clock;
  SimLoader loader;
  SimDevice device{loader, clock};
  LoaderLink link;
};

// Turns each character into eight '0'/'1' characters, high bit first, then pads with '0' or cuts
// to kUesBitChars; for example 'B' (0x42) gives "01000010".
std::string UesBits(const std::string& text) {
  std::string bits;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1 ? '1' : '0');
  }
  bits.resize(kUesBitChars, '0');
  return bits;
}

// A fuse row that differs from row to row.
std::string RowText(std::size_t row) {
  std::string text(kFuseRowChars, '1');
  // Clears every seventh fuse, starting at position row % 7: row 9 clears positions 2, 9, 16 and
  // so on, so neighbouring rows get different patterns while rows 0 and 7 share one.
  for (std::size_t i = row % 7; i < text.size(); i += 7) text[i] = '0';
  return text;
}

// Whatever speed the loader starts listening at, opening for 115200 leaves the host link, the
// device line and the loader all at 115200.
TEST(SimDeviceTest, HostNegotiatesFromEveryListenSpeed) {
  for (std::uint32_t listen : LINK_SPEEDS) {
    SCOPED_TRACE(listen);
    SimHost host(SimConfig{.listenSpeed = listen});
    ASSERT_EQ(host.Open(115200), kOk);
    EXPECT_EQ(host.link.speed, 115200u);
    EXPECT_EQ(host.device.speed(), 115200u);
    EXPECT_EQ(host.loader.ListenSpeed(), 115200u);
    // Already at the wanted speed, the quick check answers and no request is sent.
    EXPECT_EQ(host.loader.counters().speedRequests, listen == 115200 ? 0u : 1u);
  }
}

// The loader's grant overrides the host's wish: asked for 115200 it grants 38400, and the host
// follows.
TEST(SimDeviceTest, HostRunsAtTheSpeedTheLoaderGrants) {
  SimHost host(SimConfig{.grantSpeed = 38400});
  ASSERT_EQ(host.Open(115200), kOk);
  EXPECT_EQ(host.link.speed, 38400u);

  // Here the loader grants 57600 but the device refuses to switch to that speed, so opening fails
  // and the device is released rather than left held.
  SimHost refused(SimConfig{.grantSpeed = 57600});
  refused.device.refusedSpeeds = {57600};
  EXPECT_EQ(refused.Open(115200), kLinkSpeedSwitchFailed);
  EXPECT_FALSE(refused.device.held());
}

TEST(SimDeviceTest, DeviceIsHeldExclusivelyAndCanBeReopened) {
  SimHost host;
  ASSERT_EQ(host.Open(), kOk);
  // A second link on the same clock and opener, opened while the first is still open, is refused
  // by the device as in use.
  LoaderLink second;
  second.clock = &host.clock;
  second.opener = host.device.Opener();
  EXPECT_EQ(LinkOpenDevice(second, "sim", 115200), kPortOpenFailed);
  EXPECT_EQ(second.lastOpenFailure.kind, PortOpenError::kInUse);

  LinkClose(host.link);
  EXPECT_FALSE(host.device.held());
  ASSERT_EQ(host.Open(), kOk);  // the loader still listens at 115200: quick check
  // The speed request counted by the first open stays on the loader's counters, and the reopen
  // only pings, so the count is still 1.
  EXPECT_EQ(host.loader.counters().speedRequests, 1u);
}

// Both an eight-character and a ten-character serial number survive identification unchanged.
TEST(SimDeviceTest, IdentifyReportsTheStateAndTheSerialNumber) {
  for (const char* serial : {"12345678", "AB12345678"}) {
    SCOPED_TRACE(serial);
    SimState state;
    state.serialNumber = serial;
    // A marker followed by a version word at 0x1040000 supplies the firmware version, and the UES
    // signature programmed below supplies the logic version; identification reports both as 105
    // here.
    const std::uint8_t firmware[] = {0xAA, 0x55, 0x55, 0xAA, 0x25, 0x69};
    ASSERT_TRUE(state.flash.Program(0x1040000, firmware));
    ASSERT_TRUE(state.epld.ProgramUes(UesBits("B6001E7105")));
    SimHost host({}, state);
    ASSERT_EQ(host.Open(), kOk);
    ProbeIdentity id;
    ASSERT_EQ(LoaderIdentify(host.link, id), kOk);
    EXPECT_EQ(id.serialNumber, serial);
    EXPECT_EQ(id.loaderVersion, 102);
    EXPECT_EQ(id.firmwareVersion, 105);
    EXPECT_EQ(id.logicVersion, 105);
  }
}

// With identify16 the identification still succeeds, but the loader version comes back as 0 and
// the serial number already in the struct is kept. The fields start at 9 and "old" so that what
// gets overwritten shows.
TEST(SimDeviceTest, IdentifyFaults) {
  SimHost sixteen(SimConfig{.faults = {.identify16 = true}});
  ASSERT_EQ(sixteen.Open(), kOk);
  ProbeIdentity id{
      .loaderVersion = 9, .firmwareVersion = 9, .logicVersion = 9, .serialNumber = "old"};
  ASSERT_EQ(LoaderIdentify(sixteen.link, id), kOk);
  EXPECT_EQ(id.loaderVersion, 0);
  EXPECT_EQ(id.serialNumber, "old");

  // queryBusy = 1 makes the first query answer busy; the next one goes through and fills in the
  // default serial number.
  SimHost busy(SimConfig{.faults = {.queryBusy = 1}});
  ASSERT_EQ(busy.Open(), kOk);
  EXPECT_EQ(LoaderIdentify(busy.link, id), kLoaderBusy);
  EXPECT_EQ(LoaderIdentify(busy.link, id), kOk);
  EXPECT_EQ(id.serialNumber, "12345678");
}

// Erasing the sector at 0x1080000 fails, and so does programming any byte from 0x10C0100 to
// 0x10C01FF.
TEST(SimDeviceTest, FlashRoundTripsAndRefusals) {
  SimHost host(SimConfig{.faults = {.eraseFailSector = 0x1080000,
                                    .programFailRange = std::pair<std::uint32_t, std::uint32_t>{
                                        0x10C0100, 0x10C01FF}}});
  ASSERT_EQ(host.Open(), kOk);
  std::uint8_t data[16];
  // Values 0x00, 0x11, 0x22 up to 0xFF: each nibble is repeated, so masking with 0x0F shows which
  // bits were cleared.
  for (int i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(0x10 * i + i);
  // 0x1008000 is both the first byte of the flash and the start of its first sector.
  ASSERT_EQ(LoaderEraseSector(host.link, 0x1008000), kOk);
  ASSERT_EQ(LoaderProgramMemory(host.link, 0x1008000, 16, data), kOk);
  std::uint8_t read[16] = {};
  ASSERT_EQ(LoaderReadMemory(host.link, 0x1008000, 16, read), kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 16), std::vector<std::uint8_t>(data, data + 16));

  // Programming over unerased flash only clears bits.
  const std::uint8_t over[4] = {0x0F, 0x0F, 0x0F, 0x0F};
  ASSERT_EQ(LoaderProgramMemory(host.link, 0x1008000, 4, over), kOk);
  ASSERT_EQ(LoaderReadMemory(host.link, 0x1008000, 4, read), kOk);
  // 0x11 programmed over with 0x0F reads 0x01, and 0x33 reads 0x03.
  EXPECT_EQ(read[1], data[1] & 0x0F);
  EXPECT_EQ(read[3], data[3] & 0x0F);

  std::uint8_t untouched[4] = {1, 2, 3, 4};
  // Each refusal is a named command whose status must match. The lambdas capture by reference, so
  // they act on this host and these buffers.
  struct Refusal {
    const char* name;
    std::function<StatusCode()> command;
    StatusCode expected;
  };
  // Reads that begin before 0x1008000 or run past 0x10FFFFF are answered as bad replies, while
  // refused programs and erases report their own failure codes. The 8-byte program at 0x10C01FC
  // overlaps the failing range by four bytes, and 0x1008004 lies inside a sector, not at its
  // start.
  const Refusal refusals[] = {
      {"read before the flash",
       [&] { return LoaderReadMemory(host.link, 0x1007FFC, 4, untouched); }, kLoaderBadReply},
      {"read past the end", [&] { return LoaderReadMemory(host.link, 0x10FFFFE, 4, untouched); },
       kLoaderBadReply},
      {"program outside", [&] { return LoaderProgramMemory(host.link, 0x1100000, 4, over); },
       kProgramFailed},
      {"program in the failing range",
       [&] { return LoaderProgramMemory(host.link, 0x10C01FC, 8, data); }, kProgramFailed},
      {"erase inside a sector", [&] { return LoaderEraseSector(host.link, 0x1008004); },
       kEraseFailed},
      {"erase the failing sector", [&] { return LoaderEraseSector(host.link, 0x1080000); },
       kEraseFailed},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.command(), r.expected);
  }
  // A refused read leaves the caller's buffer as it was.
  EXPECT_EQ(untouched[0], 1);
  // The program that overlapped the failing range wrote nothing, not even the byte at 0x10C0200
  // just past the range.
  EXPECT_EQ(host.loader.state().flash.At(0x10C0200), 0xFF);
  EXPECT_EQ(host.loader.state().flash.At(0x1008000), data[0] & 0x0F);  // not erased by the refusal
}

// Walks the whole EPLD sequence: the type read outside and inside ISP mode, erase, all 134 fuse
// rows and the UES, readback, leaving ISP, identification and starting the firmware.
TEST(SimDeviceTest, EpldProgramVerifyAndIdentify) {
  SimHost host;
  ASSERT_EQ(host.Open(), kOk);
  std::uint8_t type = 0;
  ASSERT_EQ(LoaderReadEpldType(host.link, type), kOk);
  EXPECT_EQ(type, 0) << "outside ISP mode the type is not read";

  ASSERT_EQ(LoaderSetIsp(host.link, true), kOk);
  ASSERT_EQ(LoaderReadEpldType(host.link, type), kOk);
  EXPECT_EQ(type, 19);
  ASSERT_EQ(LoaderEraseEpld(host.link), kOk);
  // Rows 0 to 133 each get their RowText pattern, so a row read back from a neighbouring index
  // would fail the comparison.
  for (std::size_t row = 0; row < 134; ++row) {
    ASSERT_EQ(LoaderProgramFuseRow(host.link, static_cast<std::uint8_t>(row), RowText(row)), kOk);
  }
  ASSERT_EQ(LoaderProgramUes(host.link, UesBits("B6001E7107")), kOk);
  for (std::size_t row = 0; row < 134; ++row) {
    std::string programmed, erased;
    ASSERT_EQ(LoaderReadFuseRow(host.link, static_cast<std::uint8_t>(row), programmed, erased),
              kOk);
    ASSERT_EQ(programmed, RowText(row)) << row;
    ASSERT_EQ(erased, RowText(row)) << row;
  }
  std::string ues;
  ASSERT_EQ(LoaderReadUes(host.link, ues), kOk);
  EXPECT_EQ(ues, UesBits("B6001E7107"));
  ASSERT_EQ(LoaderSetIsp(host.link, false), kOk);
  std::string programmed, erased;
  // Out of ISP mode, the fuse row read is refused as a bad reply.
  EXPECT_EQ(LoaderReadFuseRow(host.link, 0, programmed, erased), kLoaderBadReply);

  ProbeIdentity id;
  ASSERT_EQ(LoaderIdentify(host.link, id), kOk);
  // The signature ending in 7107 shows up as logic version 107.
  EXPECT_EQ(id.logicVersion, 107);

  // Starting the firmware: the next session finds the loader at its first speed.
  ASSERT_EQ(LoaderStartFirmware(host.link), kOk);
  EXPECT_EQ(host.loader.ListenSpeed(), 9600u);
}

// Each EPLD fault is checked on rows 4 and 5. The faults either report another device type or
// alter only row 5's programmed or erased reading, and row 4 always reads back intact.
TEST(SimDeviceTest, EpldFaults) {
  struct Case {
    const char* name;
    SimFaults faults;
    std::uint8_t type;
    bool programmedDiffers;
    bool erasedDiffers;
  };
  const Case cases[] = {
      {"other device", {.deviceType = 18}, 18, false, false},
      {"programmed reading", {.programmedMismatchRow = 5}, 19, true, false},
      {"erased reading", {.erasedMismatchRow = 5}, 19, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost host(SimConfig{.faults = c.faults});
    ASSERT_EQ(host.Open(), kOk);
    ASSERT_EQ(LoaderSetIsp(host.link, true), kOk);
    std::uint8_t type = 0;
    ASSERT_EQ(LoaderReadEpldType(host.link, type), kOk);
    EXPECT_EQ(type, c.type);
    for (std::uint8_t row : {4, 5}) {
      ASSERT_EQ(LoaderProgramFuseRow(host.link, row, RowText(row)), kOk);
      std::string programmed, erased;
      ASSERT_EQ(LoaderReadFuseRow(host.link, row, programmed, erased), kOk);
      // True only for row 5, and only when the case expects that reading to differ.
      EXPECT_EQ(programmed != RowText(row), row == 5 && c.programmedDiffers);
      EXPECT_EQ(erased != RowText(row), row == 5 && c.erasedDiffers);
    }
  }
}

// Each fault spoils just one reply (the first one corrupted, dropped or given a wrong length) or
// puts noise before replies; the host's retries still complete identification.
TEST(SimDeviceTest, RetriesRecoverFromOneBadReply) {
  const SimFaults cases[] = {
      {.corruptReplyNth = 1}, {.dropReplyNth = 1}, {.wrongLengthNth = 1}, {.noiseBytes = 30}};
  for (const SimFaults& faults : cases) {
    SimHost host(SimConfig{.faults = faults});
    ASSERT_EQ(host.Open(), kOk);
    ProbeIdentity id;
    EXPECT_EQ(LoaderIdentify(host.link, id), kOk);
    EXPECT_EQ(id.serialNumber, "12345678");
  }
}

// With every reply dropped, the erase ends with no reply after the loader has heard the command
// three times, so the host makes three attempts.
TEST(SimDeviceTest, SilentOrSlowLoaderGivesNoReply) {
  SimHost silent(SimConfig{.faults = {.dropReplyRate = 1.0}});
  ASSERT_EQ(silent.Open(), kOk);
  EXPECT_EQ(LoaderEraseEpld(silent.link), kLinkNoReply);
  EXPECT_EQ(silent.loader.counters().commands, 3u);

  // A delay within the host's limit costs only time; beyond it, every attempt times out.
  SimHost slow(SimConfig{.faults = {.delayMs = 300}});
  ASSERT_EQ(slow.Open(), kOk);
  const std::uint32_t before = slow.clock.TickMs();
  EXPECT_EQ(LoaderEraseEpld(slow.link), kOk);  // limit 600 + 200 + line time
  // The elapsed virtual time includes the 300 ms delay and the 200 ms the loader takes to erase
  // the EPLD.
  EXPECT_GE(slow.clock.TickMs() - before, 300u + 200u);
  EXPECT_EQ(LoaderStartFirmware(slow.link), kOk);

  // A 2000 ms delay outlasts the host's wait on every attempt.
  SimHost tooSlow(SimConfig{.faults = {.delayMs = 2000}});
  ASSERT_EQ(tooSlow.Open(), kOk);
  EXPECT_EQ(LoaderSetIsp(tooSlow.link, true), kLinkNoReply);
}

// Erasing the 256 KiB sector at 0x1040000 takes the loader 1600 ms. The upper bound leaves under
// 400 ms for line time and the host's own waits.
TEST(SimDeviceTest, CommandsTakeTheLoaderTime) {
  SimHost host;
  ASSERT_EQ(host.Open(), kOk);
  const std::uint32_t before = host.clock.TickMs();
  ASSERT_EQ(LoaderEraseSector(host.link, 0x1040000), kOk);
  EXPECT_GE(host.clock.TickMs() - before, 1600u);
  EXPECT_LT(host.clock.TickMs() - before, 2000u);
}

TEST(SimDeviceTest, ClosedLineFailsEveryExchangeAndTheDeviceIsGone) {
  // closeAfter = 1 closes the line once the first command has been answered.
  SimHost host(SimConfig{.faults = {.closeAfter = 1}});
  ASSERT_EQ(host.Open(), kOk);
  EXPECT_EQ(LoaderSetIsp(host.link, true), kOk);  // answered, then the cable is pulled
  std::uint8_t byte;
  // The device now reports the line gone, and clearing the error cannot bring it back.
  EXPECT_EQ(host.device.ReadOne(byte), ReadAttempt::kGone);
  EXPECT_FALSE(host.device.ClearError());
  EXPECT_EQ(LoaderSetIsp(host.link, false), kLinkNoReply);
  LinkClose(host.link);
  // After the close the device is no longer found, so a reopen fails with kNotFound rather than
  // kInUse.
  EXPECT_EQ(host.Open(), kPortOpenFailed);
  EXPECT_EQ(host.link.lastOpenFailure.kind, PortOpenError::kNotFound);
}

}  // namespace
}  // namespace quorv
