// Serves a SimLoader on a pseudo-terminal: the host opens the slave device as
// it would a serial port, and the line speed the host sets there is read back
// from the terminal settings before each piece of input is handled.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim/reply_hold.h"
#include "sim/request_clock.h"
#include "sim/sim_loader.h"

namespace quorv {

// The speed in bits per second that the terminal settings of `fd` name, or 0.
std::uint32_t PtyLineSpeed(int fd);

class PtyServer {
 public:
  enum class End {
    kStopCalled,  // Stop() was called
    kLineClosed,  // the loader's close-after fault fired
    kFailed,      // the pseudo-terminal failed; see error()
  };

  explicit PtyServer(SimLoader& loader) : loader_(loader) {}
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pseudo-terminal and the stop channel; false with error() set on failure.
  bool Open();
  const std::string& devicePath() const { return devicePath_; }
  const std::string& error() const { return error_; }

  // Serves until Stop(), the close-after fault or a failure. The host may
  // close and reopen the device any number of times meanwhile.
  End Serve();
  // Safe from another thread and from a signal handler.
  void Stop();
  // Closes the master side: the device goes away for the host.
  void Close();

  // Send at the line speed in real time and take the loader's own command
  // times; injected delays are always taken.
  bool pace = false;
  // Called after a piece of input changed the loader's state.
  std::function<void()> onStateChanged;
  // Replies held back until `holdFile` is removed (see reply_hold.h).
  std::vector<ReplyHold> holds;
  std::filesystem::path holdFile;

 private:
  bool HandleInput(const std::uint8_t* bytes, std::size_t count);
  // Sends the bytes at the line speed, the first one arriving one byte time after `start`.
  bool SendPaced(const std::vector<std::uint8_t>& bytes, std::uint32_t speed,
                 std::chrono::steady_clock::time_point start);
  // Fires the first hold whose event the last input reached: writes the hold
  // file and waits for its removal. False when Stop() came meanwhile.
  bool HoldIfDue(const SimCounters& before);
  bool WriteAll(const std::uint8_t* bytes, std::size_t count);
  // Waits `ms` milliseconds; false when Stop() came meanwhile.
  bool Wait(std::uint32_t ms);
  // The same to the microsecond: pacing bytes of 87 us each in whole
  // milliseconds would make the line much slower than a real one.
  bool WaitUs(std::uint64_t us);

  SimLoader& loader_;
  RequestClock request_;
  int master_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  bool stopped_ = false;
  std::string devicePath_;
  std::string error_;
};

}  // namespace quorv
