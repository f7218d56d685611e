// The telnet codec: splitting a received stream, escaping, the COM-PORT
// messages and the negotiation the client agrees to.
#include "link/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/network_device.h"

namespace quorv::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns each decoded command into its text with Describe, in the order decoded, so a case can give
// the commands it expects as plain strings.
std::vector<std::string> Described(const std::vector<Command>& commands) {
  std::vector<std::string> texts;
  for (const Command& c : commands) texts.push_back(Describe(c));
  return texts;
}

// Each case is decoded many times, split in two at every position from 0 to its full length, and
// must give the same data and commands each time. The decoder therefore has to keep a half-read
// IAC sequence or subnegotiation between Feed calls.
TEST(TelnetDecoder, SplitsDataAndCommandsHoweverTheStreamIsCut) {
  struct Case {
    const char* name;
    Bytes stream;
    Bytes data;
    std::vector<std::string> commands;
  };
  // Worked numbers: in "speed answer" the value bytes 00 01 C2 00, read high byte first, give
  // 0x0001C200 = 115200. In "0xFF inside a subnegotiation" the doubled 0xFF counts as one byte, so
  // the value is 00 00 FF 00 = 65280, and 0x7E after IAC SE is data again.
  const Case cases[] = {
      {"plain data", {0x00, 0x10, 0x41}, {0x00, 0x10, 0x41}, {}},
      {"doubled 0xFF is one data byte", {0x01, kIac, kIac, 0x02}, {0x01, 0xFF, 0x02}, {}},
      {"negotiation between data", {0x01, kIac, kWill, 44, 0x02}, {0x01, 0x02}, {"WILL COM-PORT"}},
      {"speed answer",
       {kIac, kSb, 44, 101, 0x00, 0x01, 0xC2, 0x00, kIac, kSe},
       {},
       {"SB COM-PORT SET-BAUDRATE answer 115200"}},
      {"0xFF inside a subnegotiation",
       {kIac, kSb, 44, 101, 0x00, 0x00, kIac, kIac, 0x00, kIac, kSe, 0x7E},
       {0x7E},
       {"SB COM-PORT SET-BAUDRATE answer 65280"}},
      {"single commands carry no option", {kIac, 241, 0x33}, {0x33}, {"IAC 241"}},
      {"unknown option by number", {kIac, kDo, 24}, {}, {"DO 24"}},
      // ser2net's greeting as it is sent on connection
      {"server greeting",
       {kIac, kWill, 3,     kIac, kDo,  3,   kIac, kWill, 1,   kIac, kDont, 1, kIac, kDo,
        0,    kIac,  kWill, 0,    kIac, kDo, 44,   kIac,  kSb, 44,   107,   0, kIac, kSe},
       {},
       {"WILL SUPPRESS-GO-AHEAD", "DO SUPPRESS-GO-AHEAD", "WILL ECHO", "DONT ECHO", "DO BINARY",
        "WILL BINARY", "DO COM-PORT", "SB COM-PORT NOTIFY-MODEMSTATE answer 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and cut at every position: a command split between two reads
    // must come out the same.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      // A new decoder for each cut, so nothing half-read from the last cut carries over.
      Decoder decoder;
      Bytes data;
      std::vector<Command> commands;
      // Cut 0 makes this first call empty and cut equal to the size makes the second one empty.
      // Both calls append to the same data and commands.
      decoder.Feed(c.stream.data(), cut, data, commands);
      decoder.Feed(c.stream.data() + cut, c.stream.size() - cut, data, commands);
      EXPECT_EQ(data, c.data) << "cut at " << cut;
      EXPECT_EQ(Described(commands), c.commands) << "cut at " << cut;
    }
  }
}

// The subnegotiation payload is 10000 bytes long, more than kMaxSubnegotiation. The decoder keeps
// only that many bytes, marks the command truncated, and still finds IAC SE, so the 0x42 after it
// comes out as data.
TEST(TelnetDecoder, CutsAnEndlessSubnegotiationAndRecovers) {
  Decoder decoder;
  Bytes stream = {kIac, kSb, 44, 101};
  stream.insert(stream.end(), 10000, 0x55);
  stream.insert(stream.end(), {kIac, kSe, 0x42});
  Bytes data;
  std::vector<Command> commands;
  decoder.Feed(stream.data(), stream.size(), data, commands);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].truncated);
  EXPECT_EQ(commands[0].payload.size(), kMaxSubnegotiation);
  EXPECT_EQ(data, Bytes{0x42});
  // A truncated command must give no baud rate. Either it is not read as a COM-PORT answer at all,
  // or its value yields no rate.
  EXPECT_FALSE(AsComPortAnswer(commands[0]) && BaudrateValue(AsComPortAnswer(commands[0])->value));
}

// The 0xFF00 case: the value bytes 00 00 FF 00 go out with the 0xFF doubled, so the receiver does
// not take it as IAC.
TEST(TelnetEncoder, DoublesEvery0xFF) {
  Bytes out;
  const Bytes in = {0x10, 0xFF, 0xFF, 0x00};
  AppendEscaped(in.data(), in.size(), out);
  EXPECT_EQ(out, (Bytes{0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(SetBaudrate(115200), (Bytes{kIac, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));
  // A value byte of 0xFF must not end the message early.
  EXPECT_EQ(SetBaudrate(0xFF00),
            (Bytes{kIac, kSb, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0x00, kIac, kSe}));
  // Purge-data is sub-command 12, and the purge-receive value goes out as 1.
  EXPECT_EQ(ComPortByte(ComPortCommand::kPurgeData, kPurgeReceive),
            (Bytes{kIac, kSb, 44, 12, 1, kIac, kSe}));
}

// Feeds the negotiations in `received` to a negotiator that has sent its opening.
struct NegotiationRun {
  // Texts of what the negotiator sent in answer to the received commands, in order. The opening it
  // sent first is not included.
  std::vector<std::string> replies;
  bool comPort;
  bool binary;
  bool refused;
};
// Opening is called first and its output is discarded, so each received DO or WILL is handled as
// the peer's answer to what the client already asked for. That is why plain agreement draws no
// reply in the cases.
NegotiationRun Negotiate(const Bytes& received) {
  Negotiator negotiator;
  negotiator.Opening();
  Decoder decoder;
  Bytes data;
  std::vector<Command> commands;
  decoder.Feed(received.data(), received.size(), data, commands);
  NegotiationRun run{};
  for (const Command& c : commands) {
    for (const std::string& text : DescribeSent(negotiator.Answer(c))) run.replies.push_back(text);
  }
  // The three states are read only after every received command has been answered.
  run.comPort = negotiator.ServerDoesComPort();
  run.binary = negotiator.BinaryBothWays();
  run.refused = negotiator.Refused();
  return run;
}

// An unknown request is refused with the opposite verb: DO 24 gets WONT 24 and WILL 31 gets DONT
// 31. Binary needs both DO 0 and WILL 0. A COM-PORT server needs DO 44 as well. A refusal or a
// later withdrawal of COM-PORT or binary marks the link refused.
TEST(TelnetNegotiator, AgreesToWhatTheLinkNeedsAndRefusesTheRest) {
  EXPECT_EQ(DescribeSent(Negotiator().Opening()),
            (std::vector<std::string>{"WILL BINARY", "WILL SUPPRESS-GO-AHEAD", "WILL COM-PORT",
                                      "DO BINARY", "DO SUPPRESS-GO-AHEAD"}));
  struct Case {
    const char* name;
    Bytes received;
    std::vector<std::string> replies;
    bool comPort, binary, refused;
  };
  const Case cases[] = {
      {"server agrees to everything",
       {kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 3, kIac, kWill, 3, kIac, kDo, 44},
       {},
       true,
       true,
       false},
      {"echo offered is declined, once",
       {kIac, kWill, 1, kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 44},
       {"DONT ECHO"},
       true,
       true,
       false},
      {"unknown requests are refused",
       {kIac, kDo, 24, kIac, kWill, 31},
       {"WONT 24", "DONT 31"},
       false,
       false,
       false},
      // Agreement repeated by the peer gets no answer: no negotiation loop.
      {"repeated agreement is not answered",
       {kIac, kDo, 0, kIac, kDo, 0, kIac, kWill, 0, kIac, kWill, 0},
       {},
       false,
       true,
       false},
      {"server without COM-PORT", {kIac, kDont, 44}, {}, false, false, true},
      {"server without binary mode", {kIac, kWont, 0}, {}, false, false, true},
      // Turned off after agreeing: the client confirms and the link is refused.
      {"binary withdrawn later",
       {kIac, kDo, 0, kIac, kWill, 0, kIac, kWont, 0},
       {"DONT BINARY"},
       false,
       false,
       true},
      {"suppress-go-ahead refused is harmless",
       {kIac, kDont, 3, kIac, kWont, 3, kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 44},
       {},
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NegotiationRun run = Negotiate(c.received);
    EXPECT_EQ(run.replies, c.replies);
    EXPECT_EQ(run.comPort, c.comPort);
    EXPECT_EQ(run.binary, c.binary);
    EXPECT_EQ(run.refused, c.refused);
  }
}

// IsNetworkPortName looks only at the scheme, so malformed names with a known scheme still count
// as network names. A parse needs a non-empty host and an all-digit port from 1 to 65535. An IPv6
// host must be bracketed, and it comes out without the brackets.
TEST(NetworkPortName, AcceptsHostAndPortOnly) {
  struct Case {
    const char* name;
    bool network;
    bool valid;
    NetworkMode mode;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:2001", true, true, NetworkMode::kRfc2217, "127.0.0.1", "2001"},
      {"tcp://server.lab:4000", true, true, NetworkMode::kRawTcp, "server.lab", "4000"},
      {"rfc2217://[::1]:2001", true, true, NetworkMode::kRfc2217, "::1", "2001"},
      {"rfc2217://host", true, false, NetworkMode::kRfc2217, "", ""},
      {"rfc2217://:2001", true, false, NetworkMode::kRfc2217, "", ""},
      {"tcp://host:0", true, false, NetworkMode::kRawTcp, "", ""},
      {"tcp://host:65536", true, false, NetworkMode::kRawTcp, "", ""},
      {"tcp://host:20x1", true, false, NetworkMode::kRawTcp, "", ""},
      {"tcp://::1:2001", true, false, NetworkMode::kRawTcp, "", ""},
      {"rfc2217://[::1]2001", true, false, NetworkMode::kRfc2217, "", ""},
      {"/dev/ttyUSB0", false, false, NetworkMode::kRfc2217, "", ""},
      {"COM3", false, false, NetworkMode::kRfc2217, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNetworkPortName(c.name), c.network);
    const auto parsed = ParseNetworkPortName(c.name);
    ASSERT_EQ(parsed.has_value(), c.valid);
    // For a name that does not parse, the mode, host and port columns are not checked.
    if (!parsed) continue;
    EXPECT_EQ(parsed->mode, c.mode);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
}

}  // namespace
}  // namespace quorv::telnet
