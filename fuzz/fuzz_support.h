// Helpers shared by the fuzz targets: a serial line in virtual time fed from
// the fuzzer's bytes, a window stand-in that only counts, a byte reader over
// the input, and a scratch file for the readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/serial_device.h"
#include "ui/ui_services.h"

namespace quorv::fuzz {

// Stops the run with a message; libFuzzer saves the input as a crash.
[[noreturn]] void Fail(const char* what);
inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// Takes bytes from the front of the fuzzer's input; 0 once it is used up.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
  // Up to `n` bytes.
  std::vector<std::uint8_t> Bytes(std::size_t n);
  std::vector<std::uint8_t> Rest() { return Bytes(size_ - pos_); }
  bool Empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A line that delivers queued bytes one per read; a read on an empty queue
// waits one whole attempt (110 ms of virtual time), or reports the device
// gone once `goneWhenDrained` is set. Writes are counted and handed to `onWrite`.
class FeedDevice final : public SerialDevice {
 public:
  explicit FeedDevice(VirtualClock& clock) : clock_(clock) {}

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override;
  void PurgeInput() override;
  ReadAttempt ReadOne(std::uint8_t& byte) override;
  bool ClearError() override { return !gone_; }
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override;

  // Queues a byte; `gapMs` of silence come before it.
  void Queue(std::uint8_t byte, std::uint32_t gapMs = 0) { input_.push_back({byte, gapMs}); }

  std::function<void(FeedDevice&, const std::uint8_t*, std::size_t)> onWrite;
  bool goneWhenDrained = false;
  bool failWrites = false;
  std::size_t reads = 0;      // ReadOne calls
  std::size_t writes = 0;     // Write calls
  std::size_t delivered = 0;  // bytes handed out

 private:
  struct Pending {
    std::uint8_t byte;
    std::uint32_t gapMs;
  };
  VirtualClock& clock_;
  std::deque<Pending> input_;
  bool gone_ = false;
};

// A window that remembers only what the invariants need.
class CountingUi final : public UiServices {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  MsgAnswer ShowMessage(const std::string& text, const std::string&, MsgButtons, MsgIcon) override;
  void BeginWaitCursor() override { ++waitDepth; }
  void EndWaitCursor() override;

  std::string status;
  std::vector<std::string> boxes;
  int waitDepth = 0;
};

// A file in a private scratch directory, rewritten for every input.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::filesystem::path& Write(const std::uint8_t* data, std::size_t size);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorv::fuzz
