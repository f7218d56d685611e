// The simulated probe loader as a byte-in/byte-out model. It is told the line
// speed the host is sending at; bytes sent at another speed than the one it
// listens at arrive garbled, as on a real UART: they end any frame in
// progress and never start one. It answers the start-up frames (ping, speed request) and the loader
// commands 100 to 114 over a flash and an EPLD model, and can inject faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/frame_codec.h"
#include "sim/sim_state.h"

namespace quorv {

// Faults, all off by default. "Nth" counts command replies from 1 (start-up
// replies are never counted or disturbed, except by the noise); rates are
// drawn from a generator seeded by SimConfig::seed, so a run is repeatable.
struct SimFaults {
  std::uint32_t corruptReplyNth = 0;  // flip the checksum of this reply
  double corruptReplyRate = 0;
  std::uint32_t dropReplyNth = 0;  // send nothing for this command
  double dropReplyRate = 0;
  std::uint32_t wrongLengthNth = 0;  // length field one more than the data
  double wrongLengthRate = 0;
  std::size_t noiseBytes = 0;  // random bytes (never DLE) before every reply frame
  bool identify16 = false;     // identify reply of 16 bytes
  int queryBusy = 0;           // query-state replies 'r': the first N, or every one when -1
  std::optional<std::uint32_t> eraseFailSector{};  // erase of this sector reports status 2
  // Program commands touching [first, last] report status 3 and write nothing.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> programFailRange{};
  // Program commands touching [first, last] report success and write nothing.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> programIgnoreRange{};
  bool eraseIgnored = false;  // erase commands report success and erase nothing
  // Program commands with more data bytes than this report status 4 and
  // write nothing, as a loader with a smaller buffer would; 0: no limit.
  std::uint32_t maxProgramBytes = 0;
  bool startSilent = false;                  // the start command hands over without a reply
  std::uint8_t deviceType = kSimIspLsiType;  // reported EPLD type
  std::optional<std::size_t> programmedMismatchRow{};  // programmed-state reading differs
  std::optional<std::size_t> erasedMismatchRow{};      // erased-state reading differs
  std::uint32_t delayMs = 0;                           // extra time before every command reply
  std::uint32_t closeAfter = 0;  // close the line after replying to this many commands
};

struct SimConfig {
  std::uint32_t listenSpeed = 9600;
  std::optional<std::uint32_t>
      grantSpeed{};  // named in every speed reply instead of the wanted one
  std::uint64_t seed = 1;
  SimFaults faults{};
};

// Bytes the loader sends, with the time it spends before sending them.
struct SimOutput {
  std::uint32_t commandMs = 0;  // the loader's own time for the command (see LoaderCommandMs)
  std::uint32_t delayMs = 0;    // injected delay
  std::vector<std::uint8_t> bytes;
};

struct SimCounters {
  std::uint32_t commands = 0;                       // loader command frames served
  std::array<std::uint32_t, 256> commandsByCode{};  // the same by the request's first byte
  std::uint32_t bytesReceived = 0;                  // every byte the host sent, at any speed
  std::uint32_t pings = 0;
  std::uint32_t speedRequests = 0;
  std::uint32_t garbledBytes = 0;  // bytes received at a speed other than the listen speed
  std::uint32_t badFrames = 0;     // frames with a bad checksum, escape or length field
  std::uint32_t firmwareStarts = 0;
};

// Realistic times of the loader for a command, in ms: a NOR sector erase takes
// about 400 ms per 64 KiB, programming about 12 us per byte, an EPLD bulk
// erase 200 ms, a fuse row or the UES 40 ms; everything else 1 ms or less.
std::uint32_t LoaderCommandMs(std::span<const std::uint8_t> request);

// True for the five line speeds the loader can run at (LINK_SPEEDS).
bool IsLinkSpeed(std::uint32_t speed);

class SimLoader {
 public:
  explicit SimLoader(SimConfig config = {}, SimState state = {});
  SimLoader(const SimLoader&) = delete;  // the frame decoder points into this object
  SimLoader& operator=(const SimLoader&) = delete;

  // Takes the bytes the host wrote at `hostSpeed`; returns what the loader
  // sends back, one output per reply, in order.
  std::vector<SimOutput> Receive(std::span<const std::uint8_t> bytes, std::uint32_t hostSpeed);
  // The same, with the replies joined and the times ignored.
  std::vector<std::uint8_t> ReceiveBytes(std::span<const std::uint8_t> bytes,
                                         std::uint32_t hostSpeed);

  std::uint32_t ListenSpeed() const { return listenSpeed_; }
  // True once the close-after fault fired: the loader hears and says nothing more.
  bool LineClosed() const { return closed_; }
  // Counts every command that changed the state (for saving it as it changes).
  std::uint64_t StateVersion() const { return stateVersion_; }

  SimState& state() { return state_; }
  const SimState& state() const { return state_; }
  SimConfig& config() { return config_; }
  const SimCounters& counters() const { return counters_; }

 private:
  void HandleFrame(std::span<const std::uint8_t> payload, std::vector<SimOutput>& out);
  void HandleStartup(std::span<const std::uint8_t> payload, std::vector<SimOutput>& out);
  std::vector<std::uint8_t> Execute(std::span<const std::uint8_t> request);
  SimOutput MakeReply(std::uint8_t header0, std::vector<std::uint8_t> data);
  void AddNoise(std::vector<std::uint8_t>& bytes);
  bool Draw(double rate);

  SimConfig config_;
  SimState state_;
  std::uint32_t listenSpeed_;
  std::uint64_t rng_;
  std::uint32_t queriesAnswered_ = 0;
  std::uint64_t stateVersion_ = 0;
  bool closed_ = false;
  SimCounters counters_;
  std::vector<std::uint8_t> frameBuffer_;
  FrameDecoder decoder_;
};

}  // namespace quorv
