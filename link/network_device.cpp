// The serial device of a serial server: the telnet codec over one TCP
// connection. Received bytes go through a buffer, as a local driver's
// queue would hold them; the per-attempt wait and the write deadline are
// those of the local backends, so the link's timing rules hold unchanged.
#include "link/network_device.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>
#include <vector>

#include "link/read_buffer.h"
#include "link/tcp_connection.h"
#include "link/telnet_codec.h"

namespace quorv {
namespace {

using Clock = std::chrono::steady_clock;
using telnet::ComPortCommand;

// ReadOneWithin never pumps longer than this, so a caller asking for 500 ms gets at most 100 ms
// per call and must loop, as PortReadByte does.
constexpr std::uint32_t kAttemptWaitMs = 100;  // as the local backends: one attempt within 110 ms
// Pump stops storing COM-PORT answers at this count. Each awaited request clears the list first,
// so only answers nobody awaits (purge acknowledgements, the DTR and RTS settings) could otherwise
// pile up.
constexpr std::size_t kKeptAnswers = 32;       // more than one open's settings bring
// Start asks the server for this speed and fails unless the server's answer confirms it; PortOpen
// records the same 9600 in link.speed.
constexpr std::uint32_t kOpenSpeed = 9600;
// A raw server that refuses the connection says so at once and closes.
constexpr int kRawRefusalWaitMs = 200;
constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kTcpScheme = "tcp://";

// Only `text` is lowercased, on a copy, so `part` must already be lowercase: "Port Already In Use"
// contains "in use".
bool Contains(std::string text, std::string_view part) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(part) != std::string::npos;
}

// The server's words before it closed: printable characters only, one line.
std::string ServerText(const std::vector<std::uint8_t>& bytes) {
  // CR and LF become one space unless the text is empty or already ends in a space. Other control
  // bytes and bytes from 0x7F up are dropped. "Port already in use\r\n" gives "Port already in
  // use".
  std::string text;
  for (std::uint8_t b : bytes) {
    if (b == '\r' || b == '\n') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// "in use" is checked before the not-found phrases, so a text holding both is reported as in use.
// In rfc2217 mode the bytes are data with telnet commands already taken out.
PortOpenFailure ClosedByServer(const std::vector<std::uint8_t>& received) {
  const std::string text = ServerText(received);
  if (text.empty()) return {PortOpenError::kOther, "the server closed the connection"};
  if (Contains(text, "in use")) return {PortOpenError::kInUse, "the server says: " + text};
  if (Contains(text, "open failure") || Contains(text, "not found")) {
    return {PortOpenError::kNotFound, "the server says: " + text};
  }
  return {PortOpenError::kOther, "the server says: " + text};
}

// All input goes through Pump. In raw mode the bytes go straight into received_. In rfc2217 mode
// the decoder splits them into data and commands: negotiation is answered at once and COM-PORT
// answers are collected. gone_ latches once the connection fails, and every later call then fails
// at once.
class NetworkSerialDevice final : public SerialDevice {
 public:
  NetworkSerialDevice(std::unique_ptr<TcpConnection> connection, NetworkMode mode,
                      NetworkDeviceOptions options)
      : connection_(std::move(connection)), mode_(mode), options_(std::move(options)) {}

  // The telnet start and the line format; false with `failure` filled.
  bool Start(const std::string& where, PortOpenFailure& failure) {
    if (mode_ == NetworkMode::kRawTcp) return RawStart(failure);
    if (!SendControl(negotiator_.Opening())) return Fail(failure);
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.answerLimitMs);
    // Each Pump lets negotiator_ answer the server's offers, so the loop ends as soon as both
    // options are agreed, or on refusal, a closed connection or the deadline.
    while (!(negotiator_.ServerDoesComPort() && negotiator_.BinaryBothWays())) {
      if (negotiator_.Refused()) {
        failure = {PortOpenError::kNotSerial,
                   where + " refused binary transmission or the COM-PORT option"};
        return false;
      }
      if (gone_) return Fail(failure);
      if (MsUntil(deadline) == 0) {
        failure = {PortOpenError::kOther, where + " did not agree to the telnet options within " +
                                              std::to_string(options_.answerLimitMs) + " ms"};
        return false;
      }
      Pump(MsUntil(deadline));
    }

    // 8 data bits, no parity, 1 stop bit, no flow control at 9600 bit/s;
    // the server answers each setting.
    answers_.clear();
    // All five settings go out in one send; the baud rate is first.
    std::vector<std::uint8_t> settings = telnet::SetBaudrate(kOpenSpeed);
    for (auto [command, value] : {std::pair{ComPortCommand::kSetDataSize, std::uint8_t{8}},
                                  std::pair{ComPortCommand::kSetParity, telnet::kParityNone},
                                  std::pair{ComPortCommand::kSetStopSize, telnet::kStopBitsOne},
                                  std::pair{ComPortCommand::kSetControl, telnet::kControlNoFlow}}) {
      const auto message = telnet::ComPortByte(command, value);
      settings.insert(settings.end(), message.begin(), message.end());
    }
    if (!SendControl(settings)) return Fail(failure);
    // AwaitAnswer scans the whole list, so the answers may arrive in any order and several may
    // come in one pump.
    for (ComPortCommand command :
         {ComPortCommand::kSetBaudrate, ComPortCommand::kSetDataSize, ComPortCommand::kSetParity,
          ComPortCommand::kSetStopSize, ComPortCommand::kSetControl}) {
      if (!AwaitAnswer(command)) {
        if (gone_) return Fail(failure);
        failure = {PortOpenError::kConfigFailed,
                   where + " did not answer the line settings within " +
                       std::to_string(options_.answerLimitMs) + " ms"};
        return false;
      }
    }
    // No baud-rate answer gives nullopt, which also fails the comparison; a server that answers a
    // different rate is refused too.
    if (BaudrateValue(answers_, ComPortCommand::kSetBaudrate) != kOpenSpeed) {
      failure = {PortOpenError::kConfigFailed, where + " refused 9600 bit/s"};
      return false;
    }
    // A server whose line has no modem lines does not answer these.
    std::vector<std::uint8_t> lines =
        telnet::ComPortByte(ComPortCommand::kSetControl, telnet::kControlDtrOff);
    const auto rts = telnet::ComPortByte(ComPortCommand::kSetControl, telnet::kControlRtsOff);
    lines.insert(lines.end(), rts.begin(), rts.end());
    // DTR and RTS off are sent without waiting for answers; any answers that do come are stored up
    // to the cap.
    if (!SendControl(lines)) return Fail(failure);
    return true;
  }

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override {
    // With rawSpeed 57600, LinkNegotiate's trial at 115200 fails here, so its highest probe is
    // 57600, and every other probe fails at PortSetSpeed.
    if (mode_ == NetworkMode::kRawTcp) {
      return bitsPerSecond == options_.rawSpeed ? kOk : kPortOpenFailed;
    }
    if (gone_) return kPortOpenFailed;
    answers_.clear();
    if (!SendControl(telnet::SetBaudrate(bitsPerSecond))) return kPortOpenFailed;
    if (!AwaitAnswer(ComPortCommand::kSetBaudrate)) return kPortOpenFailed;
    // A refused or different rate gives kPortOpenFailed, and PortSetSpeed then keeps the old
    // link.speed.
    return BaudrateValue(answers_, ComPortCommand::kSetBaudrate) == bitsPerSecond ? kOk
                                                                                  : kPortOpenFailed;
  }

  void PurgeInput() override {
    // What has reached this host is dropped, as a local driver drops its
    // queue; the server drops what it still holds, without an answer awaited.
    for (int i = 0; i < 64 && !gone_; ++i) {
      const std::size_t before = received_.Size();
      // A chunk made only of telnet commands leaves the size unchanged and also ends the loop.
      if (!Pump(0) || received_.Size() == before) break;
      received_.Clear();
    }
    received_.Clear();
    if (mode_ == NetworkMode::kRfc2217 && !gone_) {
      // The answer to this purge is not awaited; Pump may store it among the capped answers.
      SendControl(telnet::ComPortByte(ComPortCommand::kPurgeData, telnet::kPurgeReceive));
    }
  }

  ReadAttempt ReadOne(std::uint8_t& byte) override { return ReadOneWithin(byte, kAttemptWaitMs); }

  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    // A buffered byte is taken without waiting. Otherwise one pump waits at most min(waitMs, 100)
    // ms. PortReadByte passing 31 waits up to 31 ms. A pump that brings only commands returns
    // kNoByte early.
    if (received_.Take(byte)) return ReadAttempt::kByte;
    if (gone_) return ReadAttempt::kGone;
    Pump(static_cast<int>(std::min<std::uint32_t>(waitMs, kAttemptWaitMs)));
    if (received_.Take(byte)) return ReadAttempt::kByte;
    return gone_ ? ReadAttempt::kGone : ReadAttempt::kNoByte;
  }

  // A TCP line has no line errors to clear; the result only tells PortReadByte whether the
  // connection still lives.
  bool ClearError() override { return !gone_; }

  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    if (gone_) return kPortWriteFailed;
    // The time limit is 10 ms per byte plus 100 ms, counted before escaping: 7 bytes give 170 ms.
    const int limitMs = static_cast<int>(10 * count + 100);
    bool sent;
    if (mode_ == NetworkMode::kRawTcp) {
      sent = connection_->SendAll(bytes, count, limitMs);
    } else {
      outgoing_.clear();
      // Data bytes are escaped for telnet into outgoing_, which is reused across writes.
      telnet::AppendEscaped(bytes, count, outgoing_);
      sent = connection_->SendAll(outgoing_.data(), outgoing_.size(), limitMs);
    }
    if (!sent) gone_ = true;
    return sent ? kOk : kPortWriteFailed;
  }

 private:
  bool RawStart(PortOpenFailure& failure) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kRawRefusalWaitMs);
    // The loop runs until 200 ms have passed or a pump brings nothing or ends the connection. Data
    // the server sent stays in received_; only a close fails the start.
    while (MsUntil(deadline) > 0 && Pump(MsUntil(deadline))) {
    }
    return gone_ ? Fail(failure) : true;
  }

  // The server closed the connection during the open: its closing words
  // ("Port already in use", "Device open failure ...") tell why.
  bool Fail(PortOpenFailure& failure) {
    // Whatever data arrived before the close is read as the server's reason.
    failure = ClosedByServer(received_.Pending());
    return false;
  }

  // Waits at most `waitMs` for what the server sends and takes it in:
  // data into the buffer, negotiation answered, COM-PORT answers kept.
  // False when nothing came in or the connection ended.
  bool Pump(int waitMs) {
    if (gone_) return false;
    const TcpConnection::Wait wait = connection_->WaitReadable(waitMs);
    if (wait == TcpConnection::Wait::kTimeout) return false;
    std::uint8_t chunk[ReadBuffer::kChunk];
    // A wait error is treated as a received result of -1, so the branch below marks the connection
    // gone.
    const long got =
        wait == TcpConnection::Wait::kError ? -1 : connection_->Receive(chunk, sizeof chunk);
    // kReceiveNothing ends the pump without marking the connection gone; any other result of zero
    // or less latches gone_.
    if (got == TcpConnection::kReceiveNothing) return false;
    if (got <= 0) {
      gone_ = true;
      return false;
    }
    connection_->AcknowledgeQuickly();
    const auto count = static_cast<std::size_t>(got);
    if (mode_ == NetworkMode::kRawTcp) {
      received_.Append(chunk, count);
      return true;
    }
    commands_.clear();
    decoded_.clear();
    decoder_.Feed(chunk, count, decoded_, commands_);
    received_.Append(decoded_.data(), decoded_.size());
    for (const telnet::Command& command : commands_) {
      if (options_.onTelnet) options_.onTelnet(false, telnet::Describe(command));
      // Each request clears the answers before it waits; the purges'
      // answers, which nobody awaits, must not pile up meanwhile.
      auto answer = telnet::AsComPortAnswer(command);
      if (answer && answers_.size() < kKeptAnswers) answers_.push_back(std::move(*answer));
      const std::vector<std::uint8_t> reply = negotiator_.Answer(command);
      // Negotiation replies are sent from inside Pump; a failed send latches gone_ through
      // SendControl.
      if (!reply.empty()) SendControl(reply);
    }
    return true;
  }

  bool AwaitAnswer(ComPortCommand command) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.answerLimitMs);
    for (;;) {
      // Answers taken in by earlier pumps count as well, since the list is kept until the next
      // request clears it.
      for (const telnet::ComPortAnswer& answer : answers_) {
        if (answer.command == command) return true;
      }
      if (gone_ || MsUntil(deadline) == 0) return false;
      Pump(MsUntil(deadline));
    }
  }

  static std::optional<std::uint32_t> BaudrateValue(
      const std::vector<telnet::ComPortAnswer>& answers, ComPortCommand command) {
    for (const telnet::ComPortAnswer& answer : answers) {
      // The first stored answer for the command decides; nullopt when there is none.
      if (answer.command == command) return telnet::BaudrateValue(answer.value);
    }
    return std::nullopt;
  }

  // These bytes are already telnet-encoded and are sent unescaped, within answerLimitMs; a failed
  // send latches gone_.
  bool SendControl(const std::vector<std::uint8_t>& bytes) {
    if (options_.onTelnet) {
      for (const std::string& text : telnet::DescribeSent(bytes)) options_.onTelnet(true, text);
    }
    if (connection_->SendAll(bytes.data(), bytes.size(), options_.answerLimitMs)) return true;
    gone_ = true;
    return false;
  }

  std::unique_ptr<TcpConnection> connection_;
  NetworkMode mode_;
  NetworkDeviceOptions options_;
  telnet::Decoder decoder_;
  telnet::Negotiator negotiator_;
  ReadBuffer received_;                // data not yet read
  std::vector<std::uint8_t> decoded_;  // one chunk's data, telnet escapes undone
  std::vector<telnet::Command> commands_;
  std::vector<telnet::ComPortAnswer> answers_;  // since the last request
  std::vector<std::uint8_t> outgoing_;
  // Never reset once set; every public method checks it first.
  bool gone_ = false;
};

}  // namespace

bool IsNetworkPortName(const std::string& name) {
  return name.starts_with(kRfc2217Scheme) || name.starts_with(kTcpScheme);
}

std::optional<NetworkPortName> ParseNetworkPortName(const std::string& name) {
  NetworkPortName parsed{NetworkMode::kRfc2217, {}, {}};
  std::string_view rest = name;
  if (rest.starts_with(kRfc2217Scheme)) {
    rest.remove_prefix(kRfc2217Scheme.size());
  } else if (rest.starts_with(kTcpScheme)) {
    parsed.mode = NetworkMode::kRawTcp;
    rest.remove_prefix(kTcpScheme.size());
  } else {
    return std::nullopt;
  }
  std::size_t colon;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return std::nullopt;
    }
    parsed.host = std::string(rest.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    parsed.host = std::string(rest.substr(0, colon));
    if (parsed.host.find(':') != std::string::npos) return std::nullopt;
  }
  const std::string_view port = rest.substr(colon + 1);
  // At most five digits keeps stoi from overflowing. "02000" passes and is kept as written, while
  // "0" and "70000" fail the range check.
  if (parsed.host.empty() || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return std::nullopt;
  parsed.port = std::string(port);
  return parsed;
}

std::unique_ptr<SerialDevice> OpenNetworkDevice(const std::string& name,
                                                const NetworkDeviceOptions& options,
                                                PortOpenFailure& failure) {
  const std::optional<NetworkPortName> parsed = ParseNetworkPortName(name);
  if (!parsed) {
    failure = {PortOpenError::kNotFound,
               "not a network port: write rfc2217://HOST:PORT or tcp://HOST:PORT"};
    return nullptr;
  }
  std::unique_ptr<TcpConnection> connection =
      ConnectTcp(parsed->host, parsed->port, options.connectLimitMs, failure);
  // ConnectTcp has already filled `failure`.
  if (!connection) return nullptr;
  auto device = std::make_unique<NetworkSerialDevice>(std::move(connection), parsed->mode, options);
  // On a failed start the device and its connection are destroyed when the pointer goes out of
  // scope.
  if (!device->Start(parsed->host + ":" + parsed->port, failure)) return nullptr;
  // Clears any detail that ConnectTcp or Start may have left.
  failure = {};
  return device;
}

DeviceOpener NetworkCapableOpener(NetworkDeviceOptions options, DeviceOpener local) {
  return [options = std::move(options), local = std::move(local)](
             const std::string& path, PortOpenFailure& failure) -> std::unique_ptr<SerialDevice> {
    // Any name with either prefix goes here, well made or not, so a malformed one gets the parse
    // error instead of a local open.
    if (IsNetworkPortName(path)) return OpenNetworkDevice(path, options, failure);
    return local(path, failure);
  };
}

}  // namespace quorv
