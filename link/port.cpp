#include "link/port.h"

#include <limits>
#include <utility>

namespace quorv {

StatusCode PortOpen(LoaderLink& link, const std::string& path) {
  link.handle.reset();
  link.lastOpenFailure = {};
  if (path.empty()) {
    link.lastOpenFailure = {PortOpenError::kNotFound, "no serial port at that position"};
    return kPortOpenFailed;
  }
  if (!link.opener) {
    link.lastOpenFailure = {PortOpenError::kOther, "no way to open devices"};
    return kPortOpenFailed;
  }
  PortOpenFailure failure;
  std::unique_ptr<SerialDevice> device = link.opener(path, failure);
  if (!device) {
    if (failure.kind == PortOpenError::kNone) failure.kind = PortOpenError::kOther;
    link.lastOpenFailure = std::move(failure);
    return kPortOpenFailed;
  }
  if (link.onDeviceNote) {
    const std::string note = device->OpenNote();
    if (!note.empty()) link.onDeviceNote(note);
  }
  link.handle = std::move(device);
  link.speed = 9600;
  return kOk;
}

void PortClose(LoaderLink& link) {
  link.handle.reset();
}

StatusCode PortSetSpeed(LoaderLink& link, std::uint32_t bitsPerSecond) {
  // Zero would mean "hang up" to a termios driver and would divide the reply
  // time limit by zero; no line runs at it.
  if (!link.handle || bitsPerSecond == 0) return kPortOpenFailed;
  const StatusCode status = link.handle->SetSpeed(bitsPerSecond);
  // The link's speed follows the port: a refused speed leaves the old one in force.
  if (status == kOk) link.speed = bitsPerSecond;
  return status == kOk ? kOk : kPortOpenFailed;
}

StatusCode PortPurge(LoaderLink& link) {
  if (!link.handle) return kPortFailed;
  link.handle->PurgeInput();
  return kOk;
}

namespace {

// Milliseconds until `leftMs` is exceeded, without wrapping at the top.
std::uint32_t WaitUntilExceeded(std::uint32_t leftMs) {
  return leftMs == std::numeric_limits<std::uint32_t>::max() ? leftMs : leftMs + 1;
}

}  // namespace

StatusCode PortReadByte(LoaderLink& link, std::uint8_t& byte, std::uint32_t limitMs) {
  if (!link.handle) return kPortFailed;
  SerialDevice& device = *link.handle;
  ReadAttempt attempt = device.ReadOne(byte);
  if (attempt == ReadAttempt::kByte) return kOk;
  if (attempt == ReadAttempt::kGone) return kPortFailed;

  // The limit counts from the end of the first unsuccessful attempt. The
  // comparison is "greater than" on an unsigned difference, so a wrap of the
  // tick does no harm, and with limit 0 a second attempt is made only while
  // the tick has not moved.
  const std::uint32_t start = link.clock->TickMs();
  for (;;) {
    // A line error costs one attempt; clearing it lets the wait go on.
    if (!device.ClearError()) return kPortFailed;
    const std::uint32_t elapsed = link.clock->TickMs() - start;
    if (elapsed > limitMs) return kPortTimeout;
    // No attempt waits past the moment the limit is exceeded: a silent line
    // then ends the read as soon as the tick shows more than the limit,
    // wherever the attempts happen to fall, not up to a whole attempt later.
    attempt = device.ReadOneWithin(byte, WaitUntilExceeded(limitMs - elapsed));
    if (attempt == ReadAttempt::kByte) return kOk;
    if (attempt == ReadAttempt::kGone) return kPortFailed;
  }
}

void PortExpect(LoaderLink& link, std::size_t count) {
  if (link.handle) link.handle->ExpectBytes(count);
}

StatusCode PortWrite(LoaderLink& link, const std::uint8_t* bytes, std::size_t count) {
  if (!link.handle) return kPortWriteFailed;
  if (count == 0) return kOk;
  if (link.handle->Write(bytes, count) == kOk) return kOk;
  // A line error may be what refused the write; clear it for the next one.
  link.handle->ClearError();
  return kPortWriteFailed;
}

void DelayMs(LoaderLink& link, std::uint32_t ms) {
  if (ms != 0) link.clock->SleepMs(ms);
}

}  // namespace quorv
