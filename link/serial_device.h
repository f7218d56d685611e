// The small device interface behind the port operations. Backends (POSIX
// termios, Win32, in-process fakes) implement only these primitives; the
// timing rules of reading a byte live once, in port.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/status.h"

namespace quorv {

// Why a device could not be opened, so that callers can tell the user.
enum class PortOpenError {
  kNone,
  kNotFound,          // no such device
  kPermissionDenied,  // EACCES / access denied
  kInUse,             // held by this or another program
  kNotSerial,         // exists but is not a serial device
  kNoHardware,        // a serial port's device node with no UART answering behind it
  kConfigFailed,      // opened, but a configuration step failed
  kOther,
};

struct PortOpenFailure {
  PortOpenError kind = PortOpenError::kNone;
  std::string detail;  // the operating system's own text, when there is one
};

enum class ReadAttempt {
  kByte,       // one byte was stored
  kNoByte,     // the attempt's own wait (at most 110 ms) passed without a byte
  kLineError,  // framing, overrun or break: no byte, the error state needs clearing
  kGone,       // the device has gone (hang-up, EIO, ENXIO); it will not come back
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // 0, or kPortOpenFailed when the driver refuses the speed.
  virtual StatusCode SetSpeed(std::uint32_t bitsPerSecond) = 0;
  // Discard input received and not yet read; queued output is kept.
  virtual void PurgeInput() = 0;
  // One attempt to read one byte, waiting at most the backend's attempt time.
  virtual ReadAttempt ReadOne(std::uint8_t& byte) = 0;
  // The same attempt, but its wait also ends after `waitMs` (at least 1), so
  // that a time limit runs out when it is due and not at the end of an
  // attempt already under way. A backend that cannot end its wait early
  // waits its whole attempt time: the limit still holds, only later.
  virtual ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) {
    static_cast<void>(waitMs);
    return ReadOne(byte);
  }
  // The port logic knows that at least `count` more bytes are on their way
  // (the rest of a frame whose length it has read). A backend may then let
  // their line time pass and take them in one read rather than waking for
  // each byte; an attempt still ends within its wait. 0: nothing is known.
  virtual void ExpectBytes(std::size_t count) { static_cast<void>(count); }
  // Clear the line error state; false when it cannot be cleared (device gone).
  virtual bool ClearError() = 0;
  // Write all bytes in one call: 0, or kPortWriteFailed when it fails or is short.
  virtual StatusCode Write(const std::uint8_t* bytes, std::size_t count) = 0;
  // What the open set beyond the line format (low latency), for diagnostics;
  // empty when there is nothing to say.
  virtual std::string OpenNote() const { return {}; }
};

// A device that passes every call on to another it does not own: what an
// opener hands out when the device itself must outlive the host's handle
// (in-process fakes and the simulator). The target must outlive it.
class ForwardingDevice : public SerialDevice {
 public:
  explicit ForwardingDevice(SerialDevice& target) : target_(target) {}
  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override {
    return target_.SetSpeed(bitsPerSecond);
  }
  void PurgeInput() override { target_.PurgeInput(); }
  ReadAttempt ReadOne(std::uint8_t& byte) override { return target_.ReadOne(byte); }
  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    return target_.ReadOneWithin(byte, waitMs);
  }
  void ExpectBytes(std::size_t count) override { target_.ExpectBytes(count); }
  bool ClearError() override { return target_.ClearError(); }
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    return target_.Write(bytes, count);
  }
  std::string OpenNote() const override { return target_.OpenNote(); }

 private:
  SerialDevice& target_;
};

// Opens a device by path with the line format of the loader (raw 8N1, no flow
// control, DTR and RTS inactive) at 9600 bit/s, exclusively. Returns null and
// fills `failure` when it cannot.
using DeviceOpener =
    std::function<std::unique_ptr<SerialDevice>(const std::string& path, PortOpenFailure& failure)>;

// The operating system's backend (termios on POSIX, Win32 communications on Windows).
std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& path, PortOpenFailure& failure);

// Gives up the exclusive use of every system device still open, for a
// process about to end at once (from a signal handler: it only makes system
// calls that are safe there). The devices are closed by the process's end.
void ReleaseHeldDevicesAtExit() noexcept;

}  // namespace quorv
