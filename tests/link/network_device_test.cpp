// The network serial device against a scripted serial server on loopback:
// the open's negotiation and line settings, bytes both ways, speed changes,
// purging, the server's refusals and the end of the connection.
#include "link/network_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/telnet_codec.h"
#include "tests/support/loopback_server.h"

namespace quorv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace telnet = quorv::telnet;

// The defaults make a server that agrees to COM-PORT and answers every setting and every speed
// change with the value asked for.
struct ServerBehaviour {
  // When false, the greeting says DONT COM-PORT instead of DO.
  bool agreeComPort = true;
  // Governs only answers given before the open's last setting is answered. When false, opened
  // never becomes true, so no later setting is answered either.
  bool answerSettings = true;
  // Governs SET-BAUDRATE requests after the open; other settings are then always answered.
  bool answerSpeedChanges = true;
  // Applied only once the open is done, so the open's own speed is still echoed as asked.
  std::optional<std::uint32_t> grantedSpeed;  // answer every speed request with this one
  std::string closingText;                    // sent after the greeting, then the server closes
};

// The default behaviour with one change.
template <typename Change>
ServerBehaviour Behaviour(Change change) {
  ServerBehaviour behaviour;
  change(behaviour);
  return behaviour;
}

// A serial server that speaks telnet with COM-PORT: it agrees to the
// client's options, answers the settings, keeps the data it receives and
// sends what the test queues.
class FakeComPortServer {
 public:
  // Serving starts at once, and each connection runs Run on the server's thread. The queues and
  // lists Run touches are shared with the test thread and accessed under mutex_; the stop flags
  // are atomics.
  explicit FakeComPortServer(ServerBehaviour behaviour = {}) : behaviour_(std::move(behaviour)) {
    server_.Serve([this](LoopbackPeer& peer) { Run(peer); });
  }
  // Only asks Run to leave its loop at its next pass. Members are then destroyed in reverse order,
  // server_ first.
  ~FakeComPortServer() { stop_ = true; }

  // Builds the device name for this server's loopback port.
  std::string Name(const char* scheme = "rfc2217://") const {
    return scheme + std::string("127.0.0.1:") + server_.port();
  }
  // Queues data for Run to send on its next pass, roughly every 10 ms. With escape set, the bytes
  // go through telnet escaping so that each byte arrives as data; with escape false, they are sent
  // as raw wire bytes.
  void SendData(const Bytes& data, bool escape = true) {
    Bytes wire;
    if (escape) {
      telnet::AppendEscaped(data.data(), data.size(), wire);
    } else {
      wire = data;
    }
    std::lock_guard lock(mutex_);
    outgoing_.insert(outgoing_.end(), wire.begin(), wire.end());
  }
  // Run sees this at the top of its next pass and returns without sending what is still queued.
  void CloseNow() { close_ = true; }
  // Waits up to a second for `count` data bytes (or a command) to have arrived.
  Bytes Data(std::size_t count) {
    // After the wait, whatever arrived is returned, even if it is fewer than count bytes, so a
    // comparison fails instead of hanging.
    WaitFor([&] { return data_.size() >= count; });
    std::lock_guard lock(mutex_);
    return data_;
  }
  // Compares against the Describe text of every command received so far, in any order.
  bool SawCommand(const std::string& text) {
    return WaitFor(
        [&] { return std::find(commands_.begin(), commands_.end(), text) != commands_.end(); });
  }

 private:
  template <typename Condition>
  bool WaitFor(Condition condition) {
    // 100 checks 10 ms apart make about a second. The condition runs under mutex_, so it can read
    // data_ and commands_ while Run cannot change them.
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Run(LoopbackPeer& peer) {
    using namespace telnet;
    // The greeting is DO and WILL BINARY, WILL ECHO (telnet option 1), then DO or DONT COM-PORT.
    // The client's answer to WILL ECHO is the DONT ECHO the first test looks for.
    peer.Send({kIac, kDo, kOptionBinary, kIac, kWill, kOptionBinary, kIac, kWill, 1, kIac,
               behaviour_.agreeComPort ? kDo : kDont, kOptionComPort});
    // A refusal: the text follows the greeting and Run returns at once, before any setting is
    // answered.
    if (!behaviour_.closingText.empty()) {
      peer.Send(Bytes(behaviour_.closingText.begin(), behaviour_.closingText.end()));
      return;
    }
    Decoder decoder;
    // Becomes true once SET-CONTROL 1 has been answered; it separates the open's settings from
    // later changes.
    bool opened = false;
    while (!stop_ && !close_) {
      Bytes out;
      {
        std::lock_guard lock(mutex_);
        // Swapping under the lock and sending outside it keeps SendData from waiting on the
        // network.
        out.swap(outgoing_);
      }
      peer.Send(out);
      bool closed = false;
      // Waits up to 10 ms for client bytes; closed means the client hung up, which ends the
      // session.
      const Bytes in = peer.Receive(10, closed);
      if (closed) return;
      std::vector<Command> commands;
      Bytes data;
      decoder.Feed(in.data(), in.size(), data, commands);
      std::lock_guard lock(mutex_);
      data_.insert(data_.end(), data.begin(), data.end());
      for (const Command& c : commands) {
        commands_.push_back(Describe(c));
        // Only COM-PORT subnegotiations with a code byte are answered. payload[0] is that code: 1
        // is SET-BAUDRATE and 5 is SET-CONTROL, as the traced names in the first test show.
        if (c.verb == kSb && c.option == kOptionComPort && !c.payload.empty()) {
          const std::uint8_t code = c.payload[0];
          const bool speed = code == 1;
          // DTR and RTS are not answered, as by a server whose line has no modem lines.
          if (code == 5 && c.payload.size() == 2 && c.payload[1] != 1) continue;
          const bool answer =
              !opened ? behaviour_.answerSettings : (!speed || behaviour_.answerSpeedChanges);
          if (!answer) continue;
          Bytes value(c.payload.begin() + 1, c.payload.end());
          if (speed && opened && behaviour_.grantedSpeed) {
            // SetBaudrate builds a whole subnegotiation. Dropping IAC SB COM-PORT and the code in
            // front, and IAC SE behind, leaves just the speed bytes.
            const Bytes granted = SetBaudrate(*behaviour_.grantedSpeed);
            value = Bytes(granted.begin() + 4, granted.end() - 2);
          }
          // Server replies use the client's code plus 100, as RFC 2217 defines. They echo the
          // value asked for unless a granted speed replaces it.
          const Bytes reply =
              ComPortMessage(static_cast<ComPortCommand>(c.payload[0] + 100), value);
          peer.Send(reply);
          if (c.payload[0] == 5) opened = true;  // the last of the open's settings
        }
      }
    }
  }

  ServerBehaviour behaviour_;
  std::mutex mutex_;
  Bytes outgoing_, data_;
  std::vector<std::string> commands_;
  std::atomic<bool> stop_{false}, close_{false};
  LoopbackServer server_;  // last: its thread stops before the members it uses go
};

std::unique_ptr<SerialDevice> Open(const std::string& name, PortOpenFailure& failure,
                                   std::vector<std::string>* trace = nullptr) {
  NetworkDeviceOptions options;
  options.rawSpeed = 38400;
  options.answerLimitMs = 300;
  if (trace) {
    // Sent lines are kept with "-> " and received ones with "<- ", in the order the device reports
    // them.
    options.onTelnet = [trace](bool sent, const std::string& text) {
      trace->push_back((sent ? "-> " : "<- ") + text);
    };
  }
  return OpenNetworkDevice(name, options, failure);
}

// Reads until `count` bytes came or an attempt found none.
Bytes ReadAvailable(SerialDevice& device, std::size_t count) {
  Bytes bytes;
  std::uint8_t b;
  // The loop ends at count bytes, at kGone, or after ten attempts without a byte in all; a byte in
  // between does not reset the misses.
  for (int misses = 0; bytes.size() < count && misses < 10;) {
    const ReadAttempt attempt = device.ReadOne(b);
    if (attempt == ReadAttempt::kByte) {
      bytes.push_back(b);
    } else if (attempt == ReadAttempt::kGone) {
      break;
    } else {
      ++misses;
    }
  }
  return bytes;
}

TEST(NetworkDevice, OpensWithTheLoaderLineFormatAndCarriesEveryByteValue) {
  FakeComPortServer server;
  PortOpenFailure failure;
  std::vector<std::string> trace;
  auto device = Open(server.Name(), failure, &trace);
  ASSERT_TRUE(device) << failure.detail;
  // Every setting the open sends, one per telnet command; the server answers all of them except
  // SET-CONTROL 9 and 12.
  for (const char* setting :
       {"SB COM-PORT SET-BAUDRATE 9600", "SB COM-PORT SET-DATASIZE 8", "SB COM-PORT SET-PARITY 1",
        "SB COM-PORT SET-STOPSIZE 1", "SB COM-PORT SET-CONTROL 1", "SB COM-PORT SET-CONTROL 9",
        "SB COM-PORT SET-CONTROL 12"}) {
    EXPECT_TRUE(server.SawCommand(setting)) << setting;
  }
  EXPECT_NE(std::find(trace.begin(), trace.end(), "-> WILL COM-PORT"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "<- SB COM-PORT SET-BAUDRATE answer 9600"),
            trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "-> DONT ECHO"), trace.end());

  // 0xFF is the telnet IAC byte. Data is compared after decoding, so each 0xFF must be escaped on
  // the way out and unescaped on arrival, in both directions.
  const Bytes out = {0x10, 0xFF, 0x00, 0xFF, 0xFF, 0x0D};
  ASSERT_EQ(device->Write(out.data(), out.size()), kOk);
  EXPECT_EQ(server.Data(out.size()), out);
  const Bytes in = {0xFF, 0x42, 0xFF, 0xFF, 0x00};
  server.SendData(in);
  EXPECT_EQ(ReadAvailable(*device, in.size()), in);

  // A speed change after the open, which the default server echoes back.
  EXPECT_EQ(device->SetSpeed(115200), kOk);
  EXPECT_TRUE(server.SawCommand("SB COM-PORT SET-BAUDRATE 115200"));

  // Bytes that arrived before a purge are gone; the server is told to drop its own.
  server.SendData({1, 2, 3});
  // Gives Run time to send 1, 2, 3 so that they are in the device when it purges; the next read
  // then finds nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  device->PurgeInput();
  EXPECT_TRUE(server.SawCommand("SB COM-PORT PURGE-DATA 1"));
  std::uint8_t b;
  EXPECT_EQ(device->ReadOne(b), ReadAttempt::kNoByte);
}

TEST(NetworkDevice, ASpeedChangeNeedsTheServersAgreement) {
  struct Case {
    const char* name;
    ServerBehaviour behaviour;
  };
  const Case cases[] = {
      {"server keeps another speed", Behaviour([](ServerBehaviour& b) { b.grantedSpeed = 57600; })},
      {"server does not answer",
       Behaviour([](ServerBehaviour& b) { b.answerSpeedChanges = false; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases must fail well within two seconds; the 300 ms answer limit bounds the unanswered
    // one.
    FakeComPortServer server(c.behaviour);
    PortOpenFailure failure;
    auto device = Open(server.Name(), failure);
    ASSERT_TRUE(device) << failure.detail;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->SetSpeed(115200), kPortOpenFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(NetworkDevice, OpenFailuresSayWhatTheServerSaid) {
  struct Case {
    const char* name;
    ServerBehaviour behaviour;
    PortOpenError kind;
    const char* detail;
  };
  const Case cases[] = {
      {"port held by another client",
       Behaviour([](ServerBehaviour& b) { b.closingText = "Port already in use\r\n"; }),
       PortOpenError::kInUse, "Port already in use"},
      {"device missing behind the server", Behaviour([](ServerBehaviour& b) {
         b.closingText = "Device open failure: Value or file not found\r\n";
       }),
       PortOpenError::kNotFound, "Device open failure: Value or file not found"},
      {"server without COM-PORT", Behaviour([](ServerBehaviour& b) { b.agreeComPort = false; }),
       PortOpenError::kNotSerial, "COM-PORT"},
      {"server silent on the settings",
       Behaviour([](ServerBehaviour& b) { b.answerSettings = false; }),
       PortOpenError::kConfigFailed, "did not answer"},
  };
  // Each refusal maps to a kind. The detail must contain the server's own words, or for the
  // protocol cases the part that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComPortServer server(c.behaviour);
    PortOpenFailure failure;
    EXPECT_FALSE(Open(server.Name(), failure));
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_NE(failure.detail.find(c.detail), std::string::npos) << failure.detail;
  }
}

TEST(NetworkDevice, UnreachableOrSilentServersFailWithinTheirLimits) {
  PortOpenFailure failure;
  {
    // A port nobody listens on refuses the connection, which is reported as not found with host
    // and port in the detail.
    LoopbackServer closed;
    closed.StopListening();
    EXPECT_FALSE(Open("rfc2217://127.0.0.1:" + closed.port(), failure));
    EXPECT_EQ(failure.kind, PortOpenError::kNotFound);
    EXPECT_NE(failure.detail.find("127.0.0.1:" + closed.port()), std::string::npos);
  }
  // Names under the reserved .invalid domain never resolve, so the host lookup fails.
  EXPECT_FALSE(Open("rfc2217://no-such-host.invalid:2001", failure));
  EXPECT_EQ(failure.kind, PortOpenError::kNotFound);
  EXPECT_NE(failure.detail.find("unknown host"), std::string::npos) << failure.detail;

  // Accepts, then says nothing at all.
  LoopbackServer silent;
  // Keeps the connection open and silent for about a second, longer than the 300 ms limit, so the
  // open fails on the limit rather than on a closed connection.
  silent.Serve([](LoopbackPeer& peer) {
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) peer.Receive(10, closed);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Open("rfc2217://127.0.0.1:" + silent.port(), failure));
  EXPECT_EQ(failure.kind, PortOpenError::kOther);
  EXPECT_NE(failure.detail.find("within 300 ms"), std::string::npos) << failure.detail;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(NetworkDevice, TheEndOfTheConnectionIsALineGoneAfterTheLastByte) {
  FakeComPortServer server;
  PortOpenFailure failure;
  auto device = Open(server.Name(), failure);
  ASSERT_TRUE(device) << failure.detail;
  server.SendData({0x21, 0x22});
  // Run sends queued bytes only at the start of a pass, so without this pause CloseNow could end
  // the session before 0x21 0x22 go out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.CloseNow();
  // Asking for three makes the read go on past the last byte until it meets the end of the
  // connection.
  EXPECT_EQ(ReadAvailable(*device, 3), (Bytes{0x21, 0x22}));
  std::uint8_t b;
  // Once the buffered bytes are read, every operation reports the line gone or failed, and
  // ClearError cannot bring it back.
  EXPECT_EQ(device->ReadOne(b), ReadAttempt::kGone);
  EXPECT_FALSE(device->ClearError());
  const Bytes out = {0x01};
  EXPECT_EQ(device->Write(out.data(), out.size()), kPortWriteFailed);
  EXPECT_EQ(device->SetSpeed(9600), kPortOpenFailed);
}

TEST(NetworkDevice, RawTcpPassesBytesAsTheyAreAtItsFixedSpeedOnly) {
  LoopbackServer server;
  std::promise<Bytes> received;
  server.Serve([&received](LoopbackPeer& peer) {
    // To a telnet client these bytes would be IAC WILL COM-PORT; a raw connection must hand them
    // over as three data bytes.
    peer.Send({0xFF, 0xFB, 0x2C});
    Bytes all;
    bool closed = false;
    while (!closed) {
      const Bytes in = peer.Receive(10, closed);
      all.insert(all.end(), in.begin(), in.end());
    }
    received.set_value(all);
  });
  PortOpenFailure failure;
  auto device = Open("tcp://127.0.0.1:" + server.port(), failure);
  ASSERT_TRUE(device) << failure.detail;
  // Only rawSpeed, 38400 as set in Open, is accepted.
  EXPECT_EQ(device->SetSpeed(38400), kOk);
  EXPECT_EQ(device->SetSpeed(115200), kPortOpenFailed);
  EXPECT_EQ(ReadAvailable(*device, 3), (Bytes{0xFF, 0xFB, 0x2C}));
  // 0xFF goes out unescaped, so the server gets exactly these two bytes.
  const Bytes out = {0xFF, 0x00};
  EXPECT_EQ(device->Write(out.data(), out.size()), kOk);
  // Closing the device ends the connection, which ends the server's loop and fulfils the promise.
  // The two-second wait keeps a hang from blocking the test.
  device.reset();  // the server's script ends with the connection
  auto all = received.get_future();
  ASSERT_EQ(all.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(all.get(), out);
}

TEST(NetworkDevice, RawTcpServerRefusalIsAnOpenFailure) {
  LoopbackServer server;
  // Raw connections also treat a refusal text as an open failure.
  server.Serve([](LoopbackPeer& peer) {
    const std::string text = "Port already in use\r\n";
    peer.Send(Bytes(text.begin(), text.end()));
  });
  PortOpenFailure failure;
  EXPECT_FALSE(Open("tcp://127.0.0.1:" + server.port(), failure));
  EXPECT_EQ(failure.kind, PortOpenError::kInUse);
}

TEST(NetworkDevice, TheOpenerSendsOnlyNetworkNamesToTheNetwork) {
  std::string localPath;
  DeviceOpener opener =
      NetworkCapableOpener({}, [&localPath](const std::string& path, PortOpenFailure& failure) {
        localPath = path;
        failure = {PortOpenError::kNotFound, "local"};
        return std::unique_ptr<SerialDevice>();
      });
  PortOpenFailure failure;
  opener("/dev/ttyUSB7", failure);
  EXPECT_EQ(localPath, "/dev/ttyUSB7");
  localPath.clear();
  // A network scheme without a port is rejected on the network side and not passed to the local
  // opener; the detail shows the expected form.
  opener("rfc2217://bad", failure);
  EXPECT_EQ(localPath, "");
  EXPECT_NE(failure.detail.find("rfc2217://HOST:PORT"), std::string::npos);
}

}  // namespace
}  // namespace quorv::test
