// A serial device in virtual time, for link and command tests. Reads come
// from an input queue; an attempt on an empty queue costs `attemptMs` on the
// clock, or its bounded wait when that is shorter. Every write is recorded
// and handed to `onWrite`, which may queue the reply bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "link/clock.h"
#include "link/serial_device.h"

namespace quorv::test {

class ScriptedDevice final : public SerialDevice {
 public:
  explicit ScriptedDevice(VirtualClock& clock) : clock_(clock) {}

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override;
  void PurgeInput() override;
  ReadAttempt ReadOne(std::uint8_t& byte) override;
  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override;
  bool ClearError() override { return !gone; }
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override;

  void Queue(std::span<const std::uint8_t> bytes) {
    input.insert(input.end(), bytes.begin(), bytes.end());
  }
  void QueueFrame(std::span<const std::uint8_t> payload);  // encoded as a frame
  // Bytes that arrive when the clock reaches `tickMs`, after what is queued then.
  void QueueAt(std::uint32_t tickMs, std::span<const std::uint8_t> bytes) {
    arrivals.emplace(tickMs, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  std::function<void(ScriptedDevice&, std::span<const std::uint8_t>)> onWrite;
  std::vector<std::vector<std::uint8_t>> writes;  // every write, in order
  std::vector<std::uint32_t> speedsSet;           // every accepted SetSpeed
  std::set<std::uint32_t> refusedSpeeds;          // SetSpeed refuses these
  std::deque<std::uint8_t> input;
  std::multimap<std::uint32_t, std::vector<std::uint8_t>> arrivals;  // by tick
  std::uint32_t speed = 9600;
  std::uint32_t attemptMs = 110;
  int purges = 0;
  int readAttempts = 0;
  bool gone = false;        // ReadOne reports kGone and ClearError fails
  bool failWrites = false;  // Write returns kPortWriteFailed

 private:
  void Deliver();  // moves the arrivals that are due into the input

  VirtualClock& clock_;
};

// Answers exchange requests: decodes each written frame, hands the request
// data (after the two header bytes) to `handler`, and queues the reply frame
// with a length header when the handler returns one. nullopt = stay silent.
using RequestHandler =
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t> request)>;
void AnswerRequests(ScriptedDevice& device, RequestHandler handler);

// The exchange payload for reply data: the 11-bit length header, then the data.
std::vector<std::uint8_t> ReplyPayload(std::span<const std::uint8_t> data);

// A DeviceOpener that hands out a non-owning proxy of `device` for any path.
// Failing paths: those in `missing` fail with kNotFound.
DeviceOpener OpenerFor(SerialDevice& device, std::set<std::string> missing = {});

}  // namespace quorv::test
