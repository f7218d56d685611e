// A loader link over a scripted device in virtual time, and output variables
// that start with values no reply produces, so that an untouched output shows.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/loader_link.h"
#include "link/port.h"
#include "loader/commands.h"
#include "tests/support/scripted_device.h"

namespace quorv::test {

using Bytes = std::vector<std::uint8_t>;

// Holds every output any Operation writes, each starting at a value the tests treat as one no
// reply produces, so comparing against a default CommandOutputs shows that a failed command
// touched none of them.
struct CommandOutputs {
  std::uint16_t loaderVersion = 0xAAAA;
  std::uint16_t firmwareVersion = 0xBBBB;
  std::uint16_t logicVersion = 0xCCCC;
  std::string serialNumber = "previous";
  // Twenty-four bytes, more than the 16 that kReadMemory16 asks for, so bytes past the requested
  // length are also compared.
  std::array<std::uint8_t, 24> memory = Filled();
  std::uint8_t deviceType = 0xEE;
  std::string programmed = "old programmed";
  std::string erased = "old erased";
  std::string ues = "old ues";

  // Static so it can serve as the default member initializer for memory.
  static std::array<std::uint8_t, 24> Filled() {
    std::array<std::uint8_t, 24> bytes;
    bytes.fill(0xEE);
    return bytes;
  }
  // The defaulted comparison covers all nine members, including the whole memory array and the
  // three fuse-row and UES strings.
  bool operator==(const CommandOutputs&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup when a comparison fails; it prints
// only the versions, serial and type, so a difference in memory or the texts can print as two
// equal-looking values. int{} makes the type print as a number, not a character.
inline void PrintTo(const CommandOutputs& o, std::ostream* os) {
  *os << "{versions " << o.loaderVersion << "/" << o.firmwareVersion << "/" << o.logicVersion
      << ", serial \"" << o.serialNumber << "\", type " << int{o.deviceType} << "}";
}

class LoaderCommandTest : public ::testing::Test {
 protected:
  // The clock and opener must be set before PortOpen, and open is set only after it returns 0; a
  // failing ASSERT here ends the test before its body runs.
  void SetUp() override {
    device.attemptMs = 1;  // fine-grained virtual time for silent devices
    link.clock = &clock;
    link.opener = OpenerFor(device);
    ASSERT_EQ(PortOpen(link, "x"), 0);
    link.open = 1;
    link.headerFlags = 0x10;
  }

  // Answers every request with `reply(request)`; nullopt leaves it unanswered.
  // Records each request and the tick at which it arrived.
  void Answer(std::function<std::optional<Bytes>(const Bytes&)> reply) {
    // The request is stored first and reply gets requests.back(), the stored copy, not the span;
    // the tick is taken at arrival, which the wire test uses to time three attempts.
    AnswerRequests(device, [this, reply](std::span<const std::uint8_t> request) {
      requests.emplace_back(request.begin(), request.end());
      requestTicks.push_back(clock.TickMs());
      return reply(requests.back());
    });
  }
  // Answers every request with the same reply data.
  void AnswerAll(const Bytes& reply) {
    // The reply is captured by value, so the handler keeps its own copy after the caller's
    // argument is gone.
    Answer([reply](const Bytes&) { return std::optional<Bytes>(reply); });
  }

  // Declared before device because device is built with a reference to it and members initialize
  // in declaration order; ticks start at 1000.
  VirtualClock clock{1000};
  ScriptedDevice device{clock};
  LoaderLink link;
  std::vector<Bytes> requests;
  std::vector<std::uint32_t> requestTicks;
  CommandOutputs out;
};

// `count` bytes counting up from `first`.
inline Bytes Counting(std::size_t count, std::uint8_t first = 0) {
  // Values wrap through the cast: Counting(300, 1) gives 1 to 255, then 0 at index 255, then 1
  // again.
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// a is taken by value, so the caller's first vector is copied, extended and returned.
inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// '0'/'1' text of `count` characters, with a '1' wherever `i % period == 0`.
inline std::string BitText(std::size_t count, std::size_t period) {
  std::string text(count, '0');
  for (std::size_t i = 0; i < count; i += period) text[i] = '1';
  return text;
}

// Each operation once, with fixed arguments; the texts are one character
// longer than a request carries.
using Operation = std::function<StatusCode(LoaderLink&, CommandOutputs&)>;

// Index 240, the extra character, is a '1' since 240 % 3 == 0, and index 120 of the UES text is a
// '1' since 120 % 5 == 0, so a request that kept it would differ from the expected bytes.
inline const std::string kRowText = BitText(241, 3);
inline const std::string kUesText = BitText(121, 5);
inline const Bytes kProgramData = {0xDE, 0xAD, 0xBE, 0xEF};

// Address 0x01040000 and length 16 appear in the request as 01 04 00 00 00 10.
inline const Operation kReadMemory16 = [](LoaderLink& l, CommandOutputs& o) {
  return LoaderReadMemory(l, 0x01040000, 16, o.memory.data());
};
inline const Operation kReadMemory0 = [](LoaderLink& l, CommandOutputs& o) {
  return LoaderReadMemory(l, 0x01040000, 0, o.memory.data());
};
inline const Operation kEraseSector = [](LoaderLink& l, CommandOutputs&) {
  return LoaderEraseSector(l, 0x01080000);
};
inline const Operation kProgramMemory = [](LoaderLink& l, CommandOutputs&) {
  return LoaderProgramMemory(l, 0x0104ABCD, 4, kProgramData.data());
};
inline const Operation kIspOn = [](LoaderLink& l, CommandOutputs&) { return LoaderSetIsp(l, 1); };
inline const Operation kIspOff = [](LoaderLink& l, CommandOutputs&) { return LoaderSetIsp(l, 0); };
inline const Operation kReadEpldType = [](LoaderLink& l, CommandOutputs& o) {
  return LoaderReadEpldType(l, o.deviceType);
};
// Row 133 appears in the request as the byte 0x85.
inline const Operation kReadFuseRow = [](LoaderLink& l, CommandOutputs& o) {
  return LoaderReadFuseRow(l, 133, o.programmed, o.erased);
};
inline const Operation kProgramFuseRow = [](LoaderLink& l, CommandOutputs&) {
  return LoaderProgramFuseRow(l, 7, kRowText);
};
inline const Operation kReadUes = [](LoaderLink& l, CommandOutputs& o) {
  return LoaderReadUes(l, o.ues);
};
inline const Operation kProgramUes = [](LoaderLink& l, CommandOutputs&) {
  return LoaderProgramUes(l, kUesText);
};
inline const Operation kEraseEpld = [](LoaderLink& l, CommandOutputs&) {
  return LoaderEraseEpld(l);
};
inline const Operation kStartFirmware = [](LoaderLink& l, CommandOutputs&) {
  return LoaderStartFirmware(l);
};
inline const Operation kIdentify = [](LoaderLink& l, CommandOutputs& o) {
  return LoaderIdentify(l, o.loaderVersion, o.firmwareVersion, o.logicVersion, o.serialNumber);
};
// The record starts from the current outputs, so any field the call does not set is copied back
// unchanged and the untouched-output check still holds.
inline const Operation kIdentifyRecord = [](LoaderLink& l, CommandOutputs& o) {
  ProbeIdentity identity{o.loaderVersion, o.firmwareVersion, o.logicVersion, o.serialNumber};
  const StatusCode status = LoaderIdentify(l, identity);
  o.loaderVersion = identity.loaderVersion;
  o.firmwareVersion = identity.firmwareVersion;
  o.logicVersion = identity.logicVersion;
  o.serialNumber = identity.serialNumber;
  return status;
};

}  // namespace quorv::test
