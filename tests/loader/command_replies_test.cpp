// Which replies each loader command accepts, what it makes of them, and that
// a refused reply leaves every output as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loader/commands.h"
#include "tests/loader/loader_fixture.h"

namespace quorv::test {
namespace {

using namespace std::string_literals;
using Expectation = std::function<void(CommandOutputs&)>;

// A case either succeeds and says, through expect, what it does to a default CommandOutputs, or it
// fails with expect left null. Then the outputs must stay at their defaults, which shows a refused
// reply changes nothing. The test checks that status and expect agree.
struct ReplyCase {
  std::string name;
  Operation run;
  Bytes reply;
  StatusCode status;
  Expectation expect = nullptr;  // how the outputs change; none: they stay as they were
  Bytes queryReply = {};         // the answer to the state query before an identify
};

// Echo, six bytes the host does not examine, then the data.
Bytes ReadReply(std::size_t dataBytes, std::uint8_t echo = CMD_READ_MEMORY) {
  // One echo byte, six filler bytes, then dataBytes data bytes counting up from 0x40.
  // ReadReply(16) is 1 + 6 + 16 = 23 bytes, the only length read 16 accepts.
  return Concat(Concat({echo}, Counting(6, 0xA0)), Counting(dataBytes, 0x40));
}

// Echo, the programmed reading, the erased reading; the readings hold bytes
// above 127 and zero bytes, each of which is a character too.
Bytes FuseRowReply(std::size_t bytes) {
  // 1 + 240 + 240 = 481 bytes. Resizing to 480 drops the last byte, and resizing to 482 appends a
  // zero, giving the off-by-one lengths that must be refused.
  Bytes reply = Concat({0x00}, Concat(Counting(240, 0x30), Counting(240, 0xF0)));
  reply.resize(bytes);
  return reply;
}

// Copies count bytes starting at from into a string, one character per byte, zero bytes and bytes
// above 127 included.
std::string Chars(const Bytes& bytes, std::size_t from, std::size_t count) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Echo, then the loader, firmware and logic words, each high byte first, then one byte per serial
// character. With kSerial8 this is 7 + 8 = 15 bytes; with kSerial10 it is 7 + 10 = 17.
Bytes IdentifyReply(std::uint8_t echo, std::uint16_t loader, std::uint16_t firmware,
                    std::uint16_t logic, const std::string& serial) {
  Bytes reply = {echo,
                 static_cast<std::uint8_t>(loader >> 8),
                 static_cast<std::uint8_t>(loader),
                 static_cast<std::uint8_t>(firmware >> 8),
                 static_cast<std::uint8_t>(firmware),
                 static_cast<std::uint8_t>(logic >> 8),
                 static_cast<std::uint8_t>(logic)};
  for (char c : serial) reply.push_back(static_cast<std::uint8_t>(c));
  return reply;
}

Expectation Identity(std::uint16_t loader, std::uint16_t firmware, std::uint16_t logic,
                     std::string serial) {
  return [=](CommandOutputs& o) {
    o.loaderVersion = loader;
    o.firmwareVersion = firmware;
    o.logicVersion = logic;
    o.serialNumber = serial;
  };
}

// For a reply that is accepted but names no identity: the three versions are set to zero and the
// serial number stays at its default.
const Expectation kNoIdentity = [](CommandOutputs& o) {
  o.loaderVersion = 0;
  o.firmwareVersion = 0;
  o.logicVersion = 0;
};

// The s suffix keeps the embedded zero byte. Octal \000 is that zero and \200 is a byte above 127,
// so the string is eight characters.
const std::string kSerial8 = "QV1\0002\200Z9"s;  // a zero byte is a character too
const std::string kSerial10 = "AB12345678";

// The cases expect the firmware word 0x2569 as 105, its low byte 0x69, and 0xE5FF as 255. They
// expect the logic word 7105 as 105 and 7999 as 999, its remainder by 1000. Only 15- and 17-byte
// replies carry an identity. The echo is refused only at those lengths, so a 16-byte reply with a
// wrong echo still succeeds. A state-query answer starting with 'r' means busy; a leading zero
// byte does not.
std::vector<ReplyCase> IdentifyCases() {
  const Bytes short15 = IdentifyReply('d', 272, 0x2569, 7105, kSerial8);
  const Bytes long17 = IdentifyReply('d', 1, 0xE5FF, 7999, kSerial10);
  return {
      // The loader word is kept as it stands; each serial byte is one character.
      {"15 bytes", nullptr, short15, kOk, Identity(272, 105, 105, kSerial8)},
      {"17 bytes", nullptr, long17, kOk, Identity(1, 255, 999, kSerial10)},
      {"16 bytes", nullptr, Concat(short15, {'X'}), kOk, kNoIdentity},
      {"14 bytes", nullptr, Bytes(short15.begin(), short15.end() - 1), kOk, kNoIdentity},
      {"18 bytes", nullptr, Concat(long17, {'X'}), kOk, kNoIdentity},
      {"empty", nullptr, {}, kOk, kNoIdentity},
      {"16 bytes with a wrong echo", nullptr, Bytes(16, 'x'), kOk, kNoIdentity},
      {"15 bytes with a wrong echo", nullptr, IdentifyReply('x', 272, 0x2569, 7105, kSerial8),
       kLoaderBadReply},
      {"17 bytes with a wrong echo", nullptr, IdentifyReply('r', 1, 0xE5FF, 7999, kSerial10),
       kLoaderBadReply},
      {"query answered with a zero byte",
       nullptr,
       long17,
       kOk,
       Identity(1, 255, 999, kSerial10),
       {0x00}},
      {"query answered with 'r' after byte 0",
       nullptr,
       long17,
       kOk,
       Identity(1, 255, 999, kSerial10),
       {0x00, 'r'}},
      {"query answered with 'r'", nullptr, long17, kLoaderBusy, nullptr, {'r'}},
      {"query answered with 'r' and more", nullptr, long17, kLoaderBusy, nullptr, {'r', 0, 0}},
  };
}

// EPLD type takes the second reply byte, or 0 when the reply is shorter. The fuse row is split
// into a 240-byte programmed reading starting at byte 1 and a 240-byte erased reading starting at
// byte 241.
std::vector<ReplyCase> ReplyCases() {
  const Bytes fuseRow = FuseRowReply(481);
  const Bytes ues = Concat({0x6D}, Counting(120, 0x81));
  std::vector<ReplyCase> cases = {
      {"read 16: 23 bytes", kReadMemory16, ReadReply(16), kOk,
       [](CommandOutputs& o) {
         const Bytes data = Counting(16, 0x40);
         std::copy(data.begin(), data.end(), o.memory.begin());
       }},
      {"read 16: 22 bytes", kReadMemory16, ReadReply(15), kLoaderBadReply},
      {"read 16: 24 bytes", kReadMemory16, ReadReply(17), kLoaderBadReply},
      {"read 16: wrong echo", kReadMemory16, ReadReply(16, 0x66), kLoaderBadReply},
      {"read 16: empty", kReadMemory16, {}, kLoaderBadReply},
      {"read 0: 7 bytes", kReadMemory0, ReadReply(0), kOk, [](CommandOutputs&) {}},
      {"read 0: 8 bytes", kReadMemory0, ReadReply(1), kLoaderBadReply},

      {"erase: done", kEraseSector, {0x67, 0x00}, kOk, [](CommandOutputs&) {}},
      {"erase: failed", kEraseSector, {0x67, 0x05}, kEraseFailed},
      {"erase: wrong echo", kEraseSector, {0x66, 0x00}, kLoaderBadReply},
      {"erase: 3 bytes", kEraseSector, {0x67, 0x00, 0x00}, kLoaderBadReply},
      {"erase: 1 byte", kEraseSector, {0x67}, kLoaderBadReply},

      {"program: done", kProgramMemory, {0x68, 0x00, 1, 2, 3, 4}, kOk, [](CommandOutputs&) {}},
      {"program: failed", kProgramMemory, {0x68, 0x01, 1, 2, 3, 4}, kProgramFailed},
      {"program: wrong echo", kProgramMemory, {0x69, 0x00, 1, 2, 3, 4}, kLoaderBadReply},
      {"program: 5 bytes", kProgramMemory, {0x68, 0x00, 1, 2, 3}, kLoaderBadReply},
      {"program: 7 bytes", kProgramMemory, {0x68, 0x00, 1, 2, 3, 4, 5}, kLoaderBadReply},

      // Neither the length nor the echo is checked; too short a reply names no device.
      {"EPLD type", kReadEpldType, {0x6A, 19}, kOk, [](CommandOutputs& o) { o.deviceType = 19; }},
      {"EPLD type: any echo, longer",
       kReadEpldType,
       {0x00, 19, 7},
       kOk,
       [](CommandOutputs& o) { o.deviceType = 19; }},
      {"EPLD type: 1 byte",
       kReadEpldType,
       {0x6A},
       kOk,
       [](CommandOutputs& o) { o.deviceType = 0; }},
      {"EPLD type: empty", kReadEpldType, {}, kOk, [](CommandOutputs& o) { o.deviceType = 0; }},

      {"fuse row: 481 bytes, any echo", kReadFuseRow, fuseRow, kOk,
       [fuseRow](CommandOutputs& o) {
         o.programmed = Chars(fuseRow, 1, 240);
         o.erased = Chars(fuseRow, 241, 240);
       }},
      {"fuse row: 480 bytes", kReadFuseRow, FuseRowReply(480), kLoaderBadReply},
      {"fuse row: 482 bytes", kReadFuseRow, FuseRowReply(482), kLoaderBadReply},

      {"UES: 121 bytes", kReadUes, ues, kOk,
       [ues](CommandOutputs& o) { o.ues = Chars(ues, 1, 120); }},
      {"UES: 120 bytes", kReadUes, Bytes(ues.begin(), ues.end() - 1), kLoaderBadReply},
      {"UES: 122 bytes", kReadUes, Concat(ues, {0}), kLoaderBadReply},
  };
  // Commands whose reply carries nothing take any reply, an empty one included.
  const std::pair<const char*, Operation> anyReply[] = {
      {"ISP", kIspOn},
      {"program fuse row", kProgramFuseRow},
      {"program UES", kProgramUes},
      {"erase EPLD", kEraseEpld},
      {"start firmware", kStartFirmware},
  };
  // Each of these commands gets two cases: an empty reply, and a three-byte reply starting with
  // 0xFF. Both must succeed with the outputs left unchanged.
  for (const auto& [name, run] : anyReply) {
    cases.push_back({std::string(name) + ": empty", run, {}, kOk, [](CommandOutputs&) {}});
    cases.push_back(
        {std::string(name) + ": anything", run, {0xFF, 0x01, 0x02}, kOk, [](CommandOutputs&) {}});
  }
  // Both forms of identify behave alike.
  for (const auto& [form, run] :
       {std::pair{"identify ", kIdentify}, std::pair{"identify a record ", kIdentifyRecord}}) {
    // Each identify case is taken by value so its name can get the form's prefix and its operation
    // can be set to that form.
    for (ReplyCase c : IdentifyCases()) {
      c.name = form + c.name;
      c.run = run;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// The state query is answered with the case's queryReply and every other request with its reply. A
// fresh CommandOutputs is compared with a default one changed by expect.
TEST_F(LoaderCommandTest, AcceptsOnlyTheRepliesItsCommandAllows) {
  for (const auto& c : ReplyCases()) {
    SCOPED_TRACE(c.name);
    Answer([&c](const Bytes& request) {
      return std::optional<Bytes>(request == Bytes{CMD_QUERY_STATE} ? c.queryReply : c.reply);
    });
    CommandOutputs outputs;
    EXPECT_EQ(c.run(link, outputs), c.status);

    CommandOutputs expected;
    // Stops a malformed case before it can pass by comparing defaults with defaults.
    ASSERT_EQ(c.status == kOk, c.expect != nullptr) << "a case must say what success yields";
    if (c.expect) c.expect(expected);
    EXPECT_EQ(outputs, expected);
  }
}

// When the state query is answered with 'r', identify returns kLoaderBusy after exactly 1000 ms of
// virtual time. The query is the only request sent, so the identify request itself is never
// written.
TEST_F(LoaderCommandTest, BusyLoaderIsGivenASecondAndNotAskedToIdentify) {
  Answer([](const Bytes& request) {
    return std::optional<Bytes>(request == Bytes{CMD_QUERY_STATE} ? Bytes{'r'} : Bytes(15, 'd'));
  });
  const std::uint32_t start = clock.TickMs();
  EXPECT_EQ(kIdentify(link, out), kLoaderBusy);
  EXPECT_EQ(clock.TickMs() - start, 1000u);
  EXPECT_EQ(requests, std::vector<Bytes>{{CMD_QUERY_STATE}});
}

}  // namespace
}  // namespace quorv::test
