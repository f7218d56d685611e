// A loader link to the simulated probe, in virtual time and in-process, that
// records every command request it sends. Shared by the flash, EPLD and
// setup-block tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "link/clock.h"
#include "link/link_startup.h"
#include "link/loader_link.h"
#include "loader/commands.h"
#include "sim/sim_device.h"
#include "sim/sim_loader.h"

namespace quorv::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t BigEndian32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Passes everything through and calls a hook after each write, when the
// loader has already acted on it: lets a test undo or spoil what a command did.
class HookedDevice final : public SerialDevice {
 public:
  HookedDevice(std::unique_ptr<SerialDevice> inner, std::function<void()>& afterWrite)
      : inner_(std::move(inner)), afterWrite_(afterWrite) {}
  StatusCode SetSpeed(std::uint32_t bps) override { return inner_->SetSpeed(bps); }
  void PurgeInput() override { inner_->PurgeInput(); }
  ReadAttempt ReadOne(std::uint8_t& byte) override { return inner_->ReadOne(byte); }
  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    return inner_->ReadOneWithin(byte, waitMs);
  }
  void ExpectBytes(std::size_t count) override { inner_->ExpectBytes(count); }
  bool ClearError() override { return inner_->ClearError(); }
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    StatusCode code = inner_->Write(bytes, count);
    if (afterWrite_) afterWrite_();
    return code;
  }

 private:
  std::unique_ptr<SerialDevice> inner_;
  std::function<void()>& afterWrite_;
};

class SimProbe {
 public:
  explicit SimProbe(SimConfig config = {}, SimState state = {})
      : loader(std::move(config), std::move(state)) {
    link.clock = &clock;
    DeviceOpener simOpener = device.Opener();
    link.opener = [this, simOpener](const std::string& path, PortOpenFailure& failure) {
      std::unique_ptr<SerialDevice> inner = simOpener(path, failure);
      if (!inner) return inner;
      return std::unique_ptr<SerialDevice>(new HookedDevice(std::move(inner), afterWrite));
    };
    EXPECT_EQ(LinkOpenDevice(link, "sim", 115200), kOk);
    link.onFrame = [this](const FrameTrace& trace) {
      // Command requests only: the two header bytes are not part of them.
      if (trace.direction == FrameDirection::kSent && trace.payload.size() > 2) {
        requests.emplace_back(trace.payload.begin() + 2, trace.payload.end());
      }
    };
  }
  ~SimProbe() { LinkClose(link); }
  SimProbe(const SimProbe&) = delete;
  SimProbe& operator=(const SimProbe&) = delete;

  SimState& state() { return loader.state(); }
  SimFaults& faults() { return loader.config().faults; }

  std::vector<Bytes> RequestsOf(std::uint8_t command) const {
    std::vector<Bytes> found;
    for (const auto& r : requests) {
      if (!r.empty() && r[0] == command) found.push_back(r);
    }
    return found;
  }
  std::vector<std::uint32_t> ErasedSectors() const {
    std::vector<std::uint32_t> sectors;
    for (const auto& r : RequestsOf(CMD_ERASE_SECTOR)) sectors.push_back(BigEndian32(r, 1));
    return sectors;
  }
  // Address and bytes of every program-memory request, in order.
  std::vector<std::pair<std::uint32_t, Bytes>> Programs() const {
    std::vector<std::pair<std::uint32_t, Bytes>> writes;
    for (const auto& r : RequestsOf(CMD_PROGRAM_MEMORY)) {
      writes.emplace_back(BigEndian32(r, 1), Bytes(r.begin() + 7, r.end()));
    }
    return writes;
  }
  // Commands sent so far (retries included).
  std::size_t CommandCount() const { return requests.size(); }

  VirtualClock clock{1000};
  SimLoader loader;
  SimDevice device{loader, clock};
  LoaderLink link;
  std::vector<Bytes> requests;
  std::function<void()> afterWrite;
};

}  // namespace quorv::test
