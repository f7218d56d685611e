/*
 * Encodes and decodes the telnet layer. Decoder is a byte-at-a-time state machine that splits the
 * received stream into data bytes and Command records, and keeps a partly received command across
 * Feed calls. The builders produce negotiations and COM-PORT subnegotiations with 0xFF doubled.
 * Negotiator tracks, per option and per side, what is enabled and what this client has asked for,
 * so that Answer can confirm, refuse or stay silent. Describe renders a command as text, and
 * DescribeSent does the same for outgoing bytes by running them through a fresh Decoder.
 */
#include "link/telnet_codec.h"

#include <array>

#include "link/big_endian.h"

namespace quorv::telnet {
namespace {

// Options the client agrees to enable on its own side when the server sends DO.
bool ClientWants(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}
// Options the server may enable on its side; a WILL for any other option is refused with DONT.
bool ServerMay(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}
// Losing one of these on the client's side sets refused_.
bool Essential(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionComPort;
}

// Unknown options appear as their number, e.g. 24 gives "24".
std::string OptionName(std::uint8_t option) {
  switch (option) {
    case kOptionBinary:
      return "BINARY";
    case kOptionEcho:
      return "ECHO";
    case kOptionSuppressGoAhead:
      return "SUPPRESS-GO-AHEAD";
    case kOptionComPort:
      return "COM-PORT";
    default:
      return std::to_string(option);
  }
}

// Indexed by command code; entry 0 is only a placeholder. Codes 101 to 112 are answers, e.g. 101
// gives "SET-BAUDRATE answer". The codes 0, 100 and 13 upward come out as plain numbers: 100 has
// base 0, and 113 fails both range checks.
std::string ComPortName(std::uint8_t code) {
  static constexpr std::array<const char*, 13> kNames = {
      "0",
      "SET-BAUDRATE",
      "SET-DATASIZE",
      "SET-PARITY",
      "SET-STOPSIZE",
      "SET-CONTROL",
      "NOTIFY-LINESTATE",
      "NOTIFY-MODEMSTATE",
      "FLOWCONTROL-SUSPEND",
      "FLOWCONTROL-RESUME",
      "SET-LINESTATE-MASK",
      "SET-MODEMSTATE-MASK",
      "PURGE-DATA",
  };
  const bool answer = code >= kServerOffset && code < kServerOffset + kNames.size();
  const std::uint8_t base = answer ? code - kServerOffset : code;
  if (base == 0 || base >= kNames.size()) return std::to_string(code);
  return std::string(kNames[base]) + (answer ? " answer" : "");
}

}  // namespace

// Each byte advances state_, and pending_ holds the command under construction. This is what lets
// a command split between two reads finish on the next Feed.
void Decoder::Feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                   std::vector<Command>& commands) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kSeenIac;
        } else {
          data.push_back(b);
        }
        break;
      case State::kSeenIac:
        if (b == kIac) {
          data.push_back(kIac);
          state_ = State::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          // pending_ is rebuilt whole, because a moved-from payload is unspecified and the
          // truncated flag of the previous command must not carry over.
          pending_ = Command{b, 0, {}, false};
          state_ = State::kVerb;
        } else if (b == kSb) {
          pending_ = Command{kSb, 0, {}, false};
          state_ = State::kSbOption;
        } else {
          // NOP, GA, a stray SE and the like: no option, no payload.
          commands.push_back(Command{b, 0, {}, false});
          state_ = State::kData;
        }
        break;
      case State::kVerb:
        pending_.option = b;
        commands.push_back(std::move(pending_));
        state_ = State::kData;
        break;
      case State::kSbOption:
        pending_.option = b;
        state_ = State::kSbData;
        break;
      // Both states share this path so that an IAC IAC inside a subnegotiation stores one 0xFF.
      // For example, IAC SB 44 1 IAC IAC IAC SE yields a payload of {1, 255}.
      case State::kSbData:
      case State::kSbIac:
        if (state_ == State::kSbData && b == kIac) {
          state_ = State::kSbIac;
          break;
        }
        if (state_ == State::kSbIac && b == kSe) {
          commands.push_back(std::move(pending_));
          state_ = State::kData;
          break;
        }
        // In a subnegotiation IAC IAC is a data 0xFF; IAC followed by
        // anything else is a peer's mistake, and the byte is kept as data.
        if (pending_.payload.size() < kMaxSubnegotiation) {
          pending_.payload.push_back(b);
        } else {
          pending_.truncated = true;
        }
        state_ = State::kSbData;
        break;
    }
  }
}

// For example, {0x41, 0xFF} appends {0x41, 0xFF, 0xFF}.
void AppendEscaped(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
}

std::vector<std::uint8_t> Negotiation(std::uint8_t verb, std::uint8_t option) {
  return {kIac, verb, option};
}

std::vector<std::uint8_t> ComPortMessage(ComPortCommand command,
                                         const std::vector<std::uint8_t>& value) {
  // The command byte is written unescaped; the shown codes are 1 to 12, so none of them is 0xFF.
  std::vector<std::uint8_t> out = {kIac, kSb, kOptionComPort, static_cast<std::uint8_t>(command)};
  AppendEscaped(value.data(), value.size(), out);
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

// 115200 becomes the value 0 1 194 0, giving IAC SB 44 1 0 1 194 0 IAC SE.
std::vector<std::uint8_t> SetBaudrate(std::uint32_t bitsPerSecond) {
  std::vector<std::uint8_t> value(4);
  WriteU32BE(value.data(), bitsPerSecond);
  return ComPortMessage(ComPortCommand::kSetBaudrate, value);
}

std::vector<std::uint8_t> ComPortByte(ComPortCommand command, std::uint8_t value) {
  return ComPortMessage(command, {value});
}

std::optional<ComPortAnswer> AsComPortAnswer(const Command& command) {
  if (command.verb != kSb || command.option != kOptionComPort || command.payload.empty()) {
    return std::nullopt;
  }
  const std::uint8_t code = command.payload[0];
  // Accepts only the answer codes 101 to 112 and maps them back to the client's command; every
  // byte after the code is the value.
  if (code <= kServerOffset || code > kServerOffset + 12) return std::nullopt;
  return ComPortAnswer{
      static_cast<ComPortCommand>(code - kServerOffset),
      std::vector<std::uint8_t>(command.payload.begin() + 1, command.payload.end())};
}

std::optional<std::uint32_t> BaudrateValue(const std::vector<std::uint8_t>& value) {
  if (value.size() != 4) return std::nullopt;
  return ReadU32BE(value.data());
}

// Marks each request as outstanding, so the server's matching confirmations are absorbed by Settle
// without a reply. The result holds five 3-byte negotiations, 15 bytes in all.
std::vector<std::uint8_t> Negotiator::Opening() {
  std::vector<std::uint8_t> out;
  for (std::uint8_t option : {kOptionBinary, kOptionSuppressGoAhead, kOptionComPort}) {
    requestedOurs_[option] = true;
    const auto will = Negotiation(kWill, option);
    out.insert(out.end(), will.begin(), will.end());
  }
  for (std::uint8_t option : {kOptionBinary, kOptionSuppressGoAhead}) {
    requestedTheirs_[option] = true;
    const auto doIt = Negotiation(kDo, option);
    out.insert(out.end(), doIt.begin(), doIt.end());
  }
  return out;
}

namespace {

// One side of one option after the peer asked for `on`: the new state, and
// the confirmation owed when the change was not this client's own request.
// A request for the state in force is not answered, so two peers never loop.
std::vector<std::uint8_t> Settle(bool on, bool& enabled, bool& requested, std::uint8_t yes,
                                 std::uint8_t no, std::uint8_t option) {
  // The outstanding mark is cleared by any answer, even one that changes nothing, so the next
  // request from the peer counts as the peer's own. For example, after Opening's WILL BINARY, a DO
  // BINARY enables it silently, and a second DO BINARY gets no reply.
  const bool asked = requested;
  requested = false;
  if (enabled == on) return {};
  enabled = on;
  return asked ? std::vector<std::uint8_t>{} : Negotiation(on ? yes : no, option);
}

}  // namespace

std::vector<std::uint8_t> Negotiator::Answer(const Command& command) {
  const std::uint8_t option = command.option;
  // DO and DONT concern the client's side; WILL and WONT concern the server's side.
  const bool ourSide = command.verb == kDo || command.verb == kDont;
  const bool on = command.verb == kDo || command.verb == kWill;
  if (command.verb != kDo && command.verb != kDont && command.verb != kWill &&
      command.verb != kWont) {
    return {};
  }
  bool& enabled = ourSide ? ours_[option] : theirs_[option];
  bool& requested = ourSide ? requestedOurs_[option] : requestedTheirs_[option];
  const std::uint8_t yes = ourSide ? kWill : kDo;
  const std::uint8_t no = ourSide ? kWont : kDont;
  // An unwanted enable is refused at once and the state is left as it is. For example, DO ECHO
  // gets WONT ECHO, and the server's WILL COM-PORT gets DONT COM-PORT.
  if (on && !(ourSide ? ClientWants(option) : ServerMay(option))) return Negotiation(no, option);
  // Binary both ways and COM-PORT on the client's side are what the link needs.
  const bool needed = ourSide ? Essential(option) : option == kOptionBinary;
  // For example, a DONT COM-PORT after Opening's WILL COM-PORT sets refused_. The same DONT for an
  // option never asked for or enabled does not.
  if (!on && needed && (enabled || requested)) refused_ = true;
  return Settle(on, enabled, requested, yes, no, option);
}

std::string Describe(const Command& command) {
  // Appended word by word: GCC 12 at -O3 warns falsely on "literal" + string.
  std::string text;
  const auto word = [&text](const std::string& w) {
    if (!text.empty()) text += ' ';
    text += w;
  };
  // Verbs other than the five end the text as "IAC" and a number, e.g. "IAC 249".
  switch (command.verb) {
    case kWill:
      word("WILL");
      break;
    case kWont:
      word("WONT");
      break;
    case kDo:
      word("DO");
      break;
    case kDont:
      word("DONT");
      break;
    case kSb:
      word("SB");
      break;
    default:
      word("IAC");
      word(std::to_string(command.verb));
      return text;
  }
  word(OptionName(command.option));
  if (command.verb != kSb) return text;

  std::size_t valueStart = 0;
  // A COM-PORT payload is named by its first byte, with answer codes mapped back to their base
  // command. A SET-BAUDRATE or its answer carrying exactly four value bytes is printed as one
  // rate, e.g. {101, 0, 1, 194, 0} gives "SB COM-PORT SET-BAUDRATE answer 115200". Any other value
  // is printed byte by byte in decimal.
  if (command.option == kOptionComPort && !command.payload.empty()) {
    word(ComPortName(command.payload[0]));
    valueStart = 1;
    const std::uint8_t base = command.payload[0] > kServerOffset
                                  ? command.payload[0] - kServerOffset
                                  : command.payload[0];
    const std::vector<std::uint8_t> value(command.payload.begin() + 1, command.payload.end());
    const auto speed = BaudrateValue(value);
    if (base == static_cast<std::uint8_t>(ComPortCommand::kSetBaudrate) && speed) {
      word(std::to_string(*speed));
      return text;
    }
  }
  for (std::size_t i = valueStart; i < command.payload.size(); ++i) {
    word(std::to_string(command.payload[i]));
  }
  // "..." after the kept bytes marks a payload cut at kMaxSubnegotiation.
  if (command.truncated) word("...");
  return text;
}

std::vector<std::string> DescribeSent(const std::vector<std::uint8_t>& bytes) {
  // A fresh Decoder keeps the receive decoder's state out of this. Data bytes are discarded, and a
  // command left incomplete at the end of `bytes` is not listed.
  Decoder decoder;
  std::vector<std::uint8_t> data;
  std::vector<Command> commands;
  decoder.Feed(bytes.data(), bytes.size(), data, commands);
  std::vector<std::string> texts;
  texts.reserve(commands.size());
  for (const Command& command : commands) texts.push_back(Describe(command));
  return texts;
}

}  // namespace quorv::telnet
