// The state of one link to one probe's loader. Nothing here is global: each
// probe gets its own LoaderLink, passed explicitly to every operation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "link/clock.h"
#include "link/serial_device.h"
#include "link/status.h"

namespace quorv {

inline constexpr std::size_t kFrameBufferSize = 1500;  // header plus 1498 data bytes
inline constexpr std::size_t kMaxRequestBytes = 1498;
inline constexpr std::size_t kCommandBufferSize = 1500;  // LoaderRequest / LoaderReply

enum class FrameDirection { kSent, kReceived };

// One frame seen on the line, for diagnostics (`quorvctl --trace`). For a
// received frame that failed, `status` holds the failure and `payload` is empty.
struct FrameTrace {
  FrameDirection direction;
  std::span<const std::uint8_t> payload;  // decoded payload, header included
  StatusCode status;
  std::uint32_t tickMs;
};

struct LoaderLink {
  int open = 0;                          // 1 while the link is open
  std::unique_ptr<SerialDevice> handle;  // the open port, or null
  std::uint32_t speed = 9600;            // current line speed, bits per second
  // The speed the loader named at the last start-up (0: none yet), and
  // whether the port refused to switch to it.
  std::uint32_t namedSpeed = 0;
  bool namedSpeedRefused = false;
  std::uint8_t headerFlags = 0;  // OR-ed into byte 0 of every request header
  std::uint8_t sequence = 0;     // its two low bits go into the header

  Clock* clock = &SystemClock();                         // time source for limits and delays
  DeviceOpener opener = OpenSystemDevice;                // how PortOpen reaches a device
  PortOpenFailure lastOpenFailure;                       // why the last PortOpen failed
  std::function<void(const FrameTrace&)> onFrame;        // optional frame tracer
  std::function<void(const std::string&)> onDeviceNote;  // what each open set, optional
  // Exchange attempts that ended without an accepted reply. The loader may
  // still answer one of them late, and that answer would be taken for the
  // reply to a later request: callers that must not trust a run after that
  // (firmware programming) compare this count before and after.
  std::uint32_t failedAttempts = 0;
  // After an exchange with an unanswered attempt, an answer to that attempt
  // may still be on its way, and a reply that does not name its request (a
  // fuse row's) would be taken for the next request's. The next exchange
  // therefore first lets the line settle: it discards whatever arrives until
  // `settleMs` have passed since `settleFromTick`. 0: nothing outstanding.
  std::uint32_t settleFromTick = 0;
  std::uint32_t settleMs = 0;
  // Set from outside (a signal, the window closing) to ask the procedures to
  // stop at their next safe point: a firmware run before its marker, never in
  // the middle of an EPLD erase-program-verify. Null when nobody can ask.
  const std::atomic<bool>* stopRequest = nullptr;

  std::array<std::uint8_t, kFrameBufferSize> requestFrame{};     // header + request
  std::array<std::uint8_t, kFrameBufferSize> replyFrame{};       // decoded reply frame
  std::array<std::uint8_t, kCommandBufferSize> loaderRequest{};  // LoaderRequest
  std::array<std::uint8_t, kCommandBufferSize> loaderReply{};    // LoaderReply
};

inline bool StopRequested(const LoaderLink& link) {
  return link.stopRequest != nullptr && link.stopRequest->load(std::memory_order_relaxed);
}

}  // namespace quorv
