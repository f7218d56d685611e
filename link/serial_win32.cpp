// The serial device on Windows: a synchronous COM handle with the loader's
// line format, driver queues and time-outs. The read time-outs make one
// ReadFile of one byte return within 110 ms, or sooner when the port logic
// asks for a shorter wait; what else has arrived by then is read in one go
// into a buffer, and when the port logic knows more of a frame is due, that
// read waits for all of it (ending early at a gap between bytes), so that a
// frame costs two wake-ups instead of one per byte. The timing of a whole
// read lives in port.cpp.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "link/read_buffer.h"
#include "link/system_message_win32.h"
#include "link/win32_api.h"

namespace quorv {
namespace {

constexpr DWORD kInputQueueBytes = 1500;
constexpr DWORD kOutputQueueBytes = 4500;
constexpr std::uint32_t kOpenSpeed = 9600;

// Longest gap between bytes, then per byte and once per read; the same for writes.
constexpr COMMTIMEOUTS kTimeouts = {
    .ReadIntervalTimeout = 100,
    .ReadTotalTimeoutMultiplier = 10,
    .ReadTotalTimeoutConstant = 100,
    .WriteTotalTimeoutMultiplier = 10,
    .WriteTotalTimeoutConstant = 100,
};

// One read of one byte under those time-outs: the longest wait of an attempt.
constexpr std::uint32_t kWholeAttemptMs =
    kTimeouts.ReadTotalTimeoutConstant + kTimeouts.ReadTotalTimeoutMultiplier;

std::string_view StripDevicePrefix(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (path.substr(0, kPrefix.size()) == kPrefix) path.remove_prefix(kPrefix.size());
  return path;
}

// "COM" (any case) followed by one or more digits.
bool IsComName(std::string_view name) {
  if (name.size() < 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  for (char c : name.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Without the "\\.\" prefix the system resolves COM1 to COM9 only.
std::string SystemPath(const std::string& path) {
  return IsComName(path) ? "\\\\.\\" + path : path;
}

PortOpenError CreateFileErrorKind(DWORD error, bool comPort) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return PortOpenError::kNotFound;
    case ERROR_ACCESS_DENIED:
      // A COM port that another program holds is reported as access denied.
      return comPort ? PortOpenError::kInUse : PortOpenError::kPermissionDenied;
    case ERROR_SHARING_VIOLATION:
      return PortOpenError::kInUse;
    default:
      return PortOpenError::kOther;
  }
}

// A handle that is not a communications device refuses the first comm call.
PortOpenError ConfigErrorKind(DWORD error) {
  switch (error) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE:
      return PortOpenError::kNotSerial;
    default:
      return PortOpenError::kConfigFailed;
  }
}

class Win32SerialDevice final : public SerialDevice {
 public:
  Win32SerialDevice(Win32CommApi api, HANDLE handle) : api_(std::move(api)), handle_(handle) {}
  ~Win32SerialDevice() override { api_.CloseHandle(handle_); }
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  // Queues, properties, line format and time-outs. On failure, names the
  // call that failed and returns false; the caller drops the device, which
  // closes the handle.
  bool Configure(PortOpenFailure& failure) {
    if (!api_.SetupComm(handle_, kInputQueueBytes, kOutputQueueBytes)) {
      return Fail("SetupComm", failure);
    }
    COMMPROP properties{};  // not used; a port that cannot report them is refused
    if (!api_.GetCommProperties(handle_, &properties)) return Fail("GetCommProperties", failure);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!api_.GetCommState(handle_, &dcb)) return Fail("GetCommState", failure);
    dcb.BaudRate = kOpenSpeed;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetDcbFlagsWord(dcb, (DcbFlagsWord(dcb) & kDcbFlagsKeep) | kDcbFlagsSet);
    if (!api_.SetCommState(handle_, &dcb)) return Fail("SetCommState", failure);
    COMMTIMEOUTS timeouts = kTimeouts;
    if (!api_.SetCommTimeouts(handle_, &timeouts)) return Fail("SetCommTimeouts", failure);
    return true;
  }

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!api_.GetCommState(handle_, &dcb)) return kPortOpenFailed;
    dcb.BaudRate = bitsPerSecond;
    if (!api_.SetCommState(handle_, &dcb)) return kPortOpenFailed;
    speed_ = bitsPerSecond;
    return kOk;
  }

  // What this process already took from the driver goes with the driver's queue.
  void PurgeInput() override {
    buffer_.Clear();
    lineErrorPending_ = false;
    due_ = 0;
    api_.PurgeComm(handle_, PURGE_RXCLEAR);
  }

  void ExpectBytes(std::size_t count) override { due_ = count; }

  ReadAttempt ReadOne(std::uint8_t& byte) override { return ReadOneWithin(byte, kWholeAttemptMs); }

  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    if (buffer_.Take(byte)) return ReadAttempt::kByte;
    if (lineErrorPending_) {
      lineErrorPending_ = false;
      return ReadAttempt::kLineError;
    }
    UseReadWait(std::min<std::uint32_t>(waitMs, kWholeAttemptMs));
    DWORD read = 0;
    // A failed read is a line error under abort-on-error, or a device that
    // has gone; clearing the error state tells the two apart.
    if (!api_.ReadFile(handle_, &byte, 1, &read, nullptr)) return ReadAttempt::kLineError;
    if (read != 1) return ReadAttempt::kNoByte;
    TakeWaiting();
    return ReadAttempt::kByte;
  }

  bool ClearError() override {
    DWORD errors = 0;
    COMSTAT status{};
    return api_.ClearCommError(handle_, &errors, &status) != FALSE;
  }

  // The port logic clears the error state after a failed or short write.
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    if (count > MAXDWORD) return kPortWriteFailed;
    DWORD written = 0;
    const auto wanted = static_cast<DWORD>(count);
    if (!api_.WriteFile(handle_, bytes, wanted, &written, nullptr)) return kPortWriteFailed;
    return written == wanted ? kOk : kPortWriteFailed;
  }

 private:
  // After a byte came: what else the driver holds, in one ReadFile that
  // returns at once because all of it is there. Asking how much is there
  // clears the error state, so an error found there is reported by the
  // next attempt, as the failed read would have.
  void TakeWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!api_.ClearCommError(handle_, &errors, &status)) return;
    if (errors != 0) {
      lineErrorPending_ = true;
      return;
    }
    // The byte just read was one of those due; the others are awaited too.
    const std::size_t rest = due_ > 1 ? due_ - 1 : 0;
    const bool awaitRest = rest > status.cbInQue;
    const DWORD wanted = static_cast<DWORD>(
        std::min<std::size_t>(awaitRest ? rest : status.cbInQue, ReadBuffer::kChunk));
    if (wanted == 0) return;
    if (awaitRest) UseRestOfFrameWait();
    DWORD read = 0;
    std::uint8_t* into = buffer_.Reserve(wanted);
    const BOOL ok = api_.ReadFile(handle_, into, wanted, &read, nullptr);
    buffer_.Commit(ok ? read : 0);
  }

  // The read time-outs for the next attempt: the usual ones for a whole
  // attempt, one total of `totalMs` for a shorter one. They change only when
  // the wait does, so a run of whole attempts costs no extra call; a change
  // the driver refuses leaves the old time-outs, and the attempt waits those.
  void UseReadWait(std::uint32_t totalMs) {
    COMMTIMEOUTS timeouts = kTimeouts;
    if (totalMs < kWholeAttemptMs) {
      timeouts.ReadTotalTimeoutMultiplier = 0;
      // With both totals zero a read would wait for its first byte forever.
      timeouts.ReadTotalTimeoutConstant = std::max<std::uint32_t>(totalMs, 1);
    }
    UseReadTimeouts(timeouts);
  }

  // The read time-outs while the rest of a frame is awaited: it ends at the
  // usual gap between bytes (shorter than any exchange's per-byte limit), or
  // once the bytes have had twice their line time and the usual constant, so
  // that a sender trickling within the gap cannot hold it much longer than
  // the frame takes.
  void UseRestOfFrameWait() {
    COMMTIMEOUTS timeouts = kTimeouts;
    const std::uint32_t byteMs = (2 * 10000 + speed_ - 1) / std::max<std::uint32_t>(speed_, 1);
    timeouts.ReadTotalTimeoutMultiplier = std::max<std::uint32_t>(byteMs, 1);
    UseReadTimeouts(timeouts);
  }

  void UseReadTimeouts(const COMMTIMEOUTS& wanted) {
    if (std::memcmp(&wanted, &readTimeouts_, sizeof wanted) == 0) return;
    COMMTIMEOUTS timeouts = wanted;
    if (api_.SetCommTimeouts(handle_, &timeouts)) readTimeouts_ = wanted;
  }

  bool Fail(const char* call, PortOpenFailure& failure) {
    const DWORD error = api_.GetLastError();
    failure = {ConfigErrorKind(error), std::string(call) + ": " + SystemMessage(error)};
    return false;
  }

  Win32CommApi api_;
  HANDLE handle_;
  ReadBuffer buffer_;
  bool lineErrorPending_ = false;          // found while asking what is waiting
  COMMTIMEOUTS readTimeouts_ = kTimeouts;  // the read time-outs in force
  std::uint32_t speed_ = kOpenSpeed;       // the line's speed, for the time due bytes take
  std::size_t due_ = 0;                    // bytes the port logic knows are on their way
};

}  // namespace

const Win32CommApi& SystemWin32CommApi() {
  static const Win32CommApi api = {
      .CreateFileA = ::CreateFileA,
      .SetupComm = ::SetupComm,
      .GetCommProperties = ::GetCommProperties,
      .GetCommState = ::GetCommState,
      .SetCommState = ::SetCommState,
      .SetCommTimeouts = ::SetCommTimeouts,
      .PurgeComm = ::PurgeComm,
      .ClearCommError = ::ClearCommError,
      .ReadFile = ::ReadFile,
      .WriteFile = ::WriteFile,
      .CloseHandle = ::CloseHandle,
      .GetLastError = ::GetLastError,
  };
  return api;
}

std::unique_ptr<SerialDevice> OpenWin32Device(const Win32CommApi& api, const std::string& path,
                                              PortOpenFailure& failure) {
  // Exclusive (share mode 0), existing devices only, synchronous I/O.
  const HANDLE handle = api.CreateFileA(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = api.GetLastError();
    failure = {CreateFileErrorKind(error, IsComName(StripDevicePrefix(path))),
               SystemMessage(error)};
    return nullptr;
  }
  auto device = std::make_unique<Win32SerialDevice>(api, handle);
  if (!device->Configure(failure)) return nullptr;
  return device;
}

std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& path, PortOpenFailure& failure) {
  return OpenWin32Device(SystemWin32CommApi(), path, failure);
}

// Windows gives a port back when the process holding its handle ends.
void ReleaseHeldDevicesAtExit() noexcept {}

}  // namespace quorv
