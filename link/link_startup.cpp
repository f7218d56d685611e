#include "link/link_startup.h"

#include <algorithm>
#include <cstdio>

#include "link/big_endian.h"
#include "link/frame.h"
#include "link/port.h"
#include "link/port_catalogue.h"

namespace quorv {
namespace {

constexpr std::uint32_t kStartupReplyLimitMs = 200;
constexpr std::uint32_t kSettleMs = 300;
constexpr std::size_t kPingReplyBytes = 3;
constexpr std::size_t kSpeedReplyBytes = 7;

// Start-up frames carry the exchange header with sequence 0 and the flag clear.
constexpr std::uint8_t kPingFrame[] = {0x00, 0x01, LINK_CMD_PING};

bool PingAnswered(LoaderLink& link) {
  if (FrameSend(link, kPingFrame, sizeof kPingFrame) != kOk) return false;
  return FrameReceive(link, link.replyFrame.size(), link.replyFrame.data(), kStartupReplyLimitMs) ==
         static_cast<std::int32_t>(kPingReplyBytes);
}

// One probe of a speed: switch to it, send the sync pair, let the loader
// settle, ping. The settling wait happens even when a step before it failed.
// Whatever waits in the line by then is not the ping's reply (a killed run's
// late reply, noise of a speed change) and would be taken for it: it goes.
bool LoaderAnswersAt(LoaderLink& link, std::uint32_t speed) {
  static constexpr std::uint8_t kSync[] = {kSyncByte1, kSyncByte2};
  bool ready = PortSetSpeed(link, speed) == kOk;
  if (ready) ready = PortWrite(link, kSync, sizeof kSync) == kOk;
  DelayMs(link, kSettleMs);
  if (!ready) return false;
  PortPurge(link);
  return PingAnswered(link);
}

}  // namespace

std::uint32_t SpeedFromCode(int speedCode) {
  if (speedCode < 0 || speedCode >= static_cast<int>(LINK_SPEEDS.size())) return LINK_SPEEDS[0];
  return LINK_SPEEDS[static_cast<std::size_t>(speedCode)];
}

std::string ComDevicePath(int portIndex) {
  char path[32];
  std::snprintf(path, sizeof path, "\\\\.\\COM%i", portIndex + 1);
  return path;
}

std::string DevicePathForIndex(int portIndex) {
#ifdef _WIN32
  return ComDevicePath(portIndex);
#else
  if (portIndex < 0) return {};
  const std::vector<PortInfo> ports = ListSerialPorts();
  const auto index = static_cast<std::size_t>(portIndex);
  return index < ports.size() ? ports[index].path : std::string();
#endif
}

StatusCode LinkOpen(LoaderLink& link, int portIndex, int speedCode) {
  return LinkOpenDevice(link, DevicePathForIndex(portIndex), SpeedFromCode(speedCode));
}

StatusCode LinkOpenDevice(LoaderLink& link, const std::string& path, std::uint32_t wantedSpeed) {
  // Reopening must not leave the previous port held.
  LinkClose(link);
  const StatusCode opened = PortOpen(link, path);
  if (opened != kOk) return opened;
  const StatusCode negotiated = LinkNegotiate(link, wantedSpeed);
  if (negotiated != kOk) {
    PortClose(link);
    return negotiated;
  }
  link.open = 1;
  link.sequence = 0;
  link.settleMs = 0;
  link.headerFlags = 0x10;
  return kOk;
}

StatusCode LinkNegotiate(LoaderLink& link, std::uint32_t wantedSpeed) {
  const std::size_t highest = PortSetSpeed(link, LINK_SPEEDS[4]) == kOk ? 4 : 3;
  const std::uint32_t wanted = std::min(wantedSpeed, LINK_SPEEDS[highest]);
  link.namedSpeed = 0;
  link.namedSpeedRefused = false;

  // A stop asked for during the connect ends it before each probe of a
  // speed, the quick check included: nothing has been sent that changes the
  // probe, so it stays as it was.
  if (StopRequested(link)) return kStopped;
  // Quick check: the loader may already listen at the wanted speed.
  if (LoaderAnswersAt(link, wanted)) return kOk;

  bool found = false;
  for (std::size_t i = 0; i <= highest && !found; ++i) {
    if (StopRequested(link)) return kStopped;
    found = LoaderAnswersAt(link, LINK_SPEEDS[i]);
  }
  if (!found) return kLinkNoReply;

  std::uint8_t speedRequest[] = {0x00, 0x05, LINK_CMD_SET_SPEED, 0, 0, 0, 0};
  WriteU32BE(speedRequest + 3, wanted);
  if (FrameSend(link, speedRequest, sizeof speedRequest) != kOk) return kPortOpenFailed;
  if (FrameReceive(link, link.replyFrame.size(), link.replyFrame.data(), kStartupReplyLimitMs) !=
      static_cast<std::int32_t>(kSpeedReplyBytes)) {
    return kPortOpenFailed;
  }
  const std::uint8_t* reply = link.replyFrame.data();
  const std::uint32_t named = ReadU32BE(reply + 3);
  DelayMs(link, kSettleMs);

  // The loader's figure is used even when it differs from the wanted one.
  link.namedSpeed = named;
  if (PortSetSpeed(link, named) != kOk) {
    link.namedSpeedRefused = true;
    return kLinkSpeedSwitchFailed;
  }
  return PingAnswered(link) ? kOk : kLinkSpeedSwitchFailed;
}

void LinkClose(LoaderLink& link) {
  if (!link.open) return;
  PortClose(link);
  link.open = 0;
}

}  // namespace quorv
