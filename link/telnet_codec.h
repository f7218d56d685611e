// The telnet layer of a serial server's TCP connection, without sockets: the
// escaping of data bytes, the option negotiation the client agrees to, and
// the COM-PORT option's messages that set the server's serial line. Written
// here rather than taken from a telnet library: the ones Debian ships are
// built for Linux only, and the network device must build for Windows too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorv::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// COM-PORT commands as the client sends them; the server answers with the
// same command plus 100 (kServerOffset).
enum class ComPortCommand : std::uint8_t {
  kSetBaudrate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopBitsOne = 1;
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOff = 12;
inline constexpr std::uint8_t kPurgeReceive = 1;

// Longest subnegotiation kept; COM-PORT messages are at most 6 bytes, a
// longer one is cut here (and marked) rather than let grow without bound.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// One telnet command met in the received stream.
struct Command {
  std::uint8_t verb = 0;              // kWill, kWont, kDo, kDont, kSb, or another single command
  std::uint8_t option = 0;            // for the four verbs and kSb
  std::vector<std::uint8_t> payload;  // kSb only: the bytes after the option, unescaped
  bool truncated = false;             // kSb only: payload cut at kMaxSubnegotiation
};

// Splits the received stream into data bytes and commands. Feed it the
// bytes as they arrive: a command cut between two reads is completed by
// the next one.
class Decoder {
 public:
  // Appends the data bytes of `bytes` to `data` and the complete commands to `commands`.
  void Feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
            std::vector<Command>& commands);

 private:
  enum class State { kData, kSeenIac, kVerb, kSbOption, kSbData, kSbIac };
  State state_ = State::kData;
  Command pending_;
};

// Data bytes as they go out: every 0xFF doubled.
void AppendEscaped(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT command value... IAC SE, 0xFF in the value doubled.
std::vector<std::uint8_t> ComPortMessage(ComPortCommand command,
                                         const std::vector<std::uint8_t>& value);
std::vector<std::uint8_t> SetBaudrate(std::uint32_t bitsPerSecond);
std::vector<std::uint8_t> ComPortByte(ComPortCommand command, std::uint8_t value);

// A COM-PORT answer from the server: which command it answers and its value.
struct ComPortAnswer {
  ComPortCommand command;
  std::vector<std::uint8_t> value;
};
// The answer in `command`, or nothing when it is no COM-PORT answer.
std::optional<ComPortAnswer> AsComPortAnswer(const Command& command);
// The four bytes of a SET-BAUDRATE value, most significant first; nothing for other lengths.
std::optional<std::uint32_t> BaudrateValue(const std::vector<std::uint8_t>& value);

// The options this client takes part in, and what it answers to the
// server's requests. Binary transmission and suppress-go-ahead both ways,
// COM-PORT on the client's side; everything else is refused. A request for
// a state already in force gets no answer, so two peers never loop.
class Negotiator {
 public:
  // The client's own opening requests.
  std::vector<std::uint8_t> Opening();
  // The reply to one received negotiation (empty when none is due).
  std::vector<std::uint8_t> Answer(const Command& command);

  bool ServerDoesComPort() const { return ours_[kOptionComPort]; }
  bool BinaryBothWays() const { return ours_[kOptionBinary] && theirs_[kOptionBinary]; }
  // The server refused an option the link cannot work without.
  bool Refused() const { return refused_; }

 private:
  bool ours_[256] = {};             // options enabled on the client's side
  bool theirs_[256] = {};           // options enabled on the server's side
  bool requestedOurs_[256] = {};    // WILL sent, no answer yet
  bool requestedTheirs_[256] = {};  // DO sent, no answer yet
  bool refused_ = false;
};

// "WILL COM-PORT", "SB COM-PORT SET-BAUDRATE 115200", "DO 24", for --trace.
std::string Describe(const Command& command);
// The same for the commands in an encoded stream the client sends (data bytes skipped).
std::vector<std::string> DescribeSent(const std::vector<std::uint8_t>& bytes);

}  // namespace quorv::telnet
