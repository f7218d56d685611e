// A serial device that connects a host LoaderLink straight to a SimLoader in
// virtual time. Writes reach the loader at the speed last given to SetSpeed;
// the reply bytes arrive after the loader's command time, any injected delay
// and their time on the wire, so time limits behave as on a real line. A
// read attempt with nothing arrived waits up to 110 ms of virtual time.
//
//   VirtualClock clock;
//   SimLoader loader;
//   SimDevice sim(loader, clock);
//   LoaderLink link;
//   link.clock = &clock;
//   link.opener = sim.Opener();
//   LinkOpenDevice(link, "sim", 115200);
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include "link/clock.h"
#include "link/serial_device.h"
#include "sim/sim_loader.h"

namespace quorv {

class SimDevice final : public SerialDevice {
 public:
  SimDevice(SimLoader& loader, VirtualClock& clock) : loader_(loader), clock_(clock) {}

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override;
  void PurgeInput() override;
  ReadAttempt ReadOne(std::uint8_t& byte) override;
  bool ClearError() override { return !Gone(); }
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override;

  // Opens this device for any path, at 9600 bit/s, once at a time: a second
  // open while the first is held fails as "in use". The SimDevice must
  // outlive every device it hands out.
  DeviceOpener Opener();

  std::uint32_t speed() const { return speed_; }
  bool held() const { return held_; }
  SimLoader& loader() { return loader_; }

  std::set<std::uint32_t> refusedSpeeds;  // SetSpeed refuses these
  bool countWireTime = true;              // replies take their time on the wire

 private:
  struct Pending {
    std::uint8_t byte;
    std::uint32_t readyAtMs;  // tick at which the byte has arrived
  };
  bool Gone() const { return loader_.LineClosed() && input_.empty(); }
  bool Arrived(const Pending& p) const {
    return static_cast<std::int32_t>(p.readyAtMs - clock_.TickMs()) <= 0;
  }

  SimLoader& loader_;
  VirtualClock& clock_;
  std::uint32_t speed_ = 9600;
  std::uint32_t busyUntilMs_ = 0;  // the loader sends nothing before this tick
  bool busySet_ = false;
  bool held_ = false;
  std::deque<Pending> input_;

  friend class SimDeviceHandle;
};

}  // namespace quorv
