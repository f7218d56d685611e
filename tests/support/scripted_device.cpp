/*
 * Implements ScriptedDevice over a VirtualClock: reads never block but advance the shared clock,
 * and arrivals keyed by tick move into the input once the clock reaches them. Writes are recorded
 * and passed to onWrite. AnswerRequests installs an onWrite that decodes each written frame and
 * queues a reply frame, so a test can script request and reply without real time passing.
 * OpenerFor hands out ForwardingDevice proxies of a device the test keeps.
 */
#include "tests/support/scripted_device.h"

#include <algorithm>
#include <memory>

#include "link/frame_codec.h"

namespace quorv::test {

StatusCode ScriptedDevice::SetSpeed(std::uint32_t bitsPerSecond) {
  // A refused speed leaves speed and speedsSet as they were.
  if (refusedSpeeds.count(bitsPerSecond)) return kPortOpenFailed;
  speed = bitsPerSecond;
  speedsSet.push_back(bitsPerSecond);
  return kOk;
}

void ScriptedDevice::PurgeInput() {
  ++purges;
  input.clear();
}

ReadAttempt ScriptedDevice::ReadOne(std::uint8_t& byte) {
  return ReadOneWithin(byte, attemptMs);
}

void ScriptedDevice::Deliver() {
  // The multimap is sorted by tick, so due arrivals come first and those of one tick keep their
  // order.
  while (!arrivals.empty() && arrivals.begin()->first <= clock_.TickMs()) {
    Queue(arrivals.begin()->second);
    arrivals.erase(arrivals.begin());
  }
}

ReadAttempt ScriptedDevice::ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) {
  ++readAttempts;
  if (gone) return ReadAttempt::kGone;
  Deliver();
  if (input.empty()) {
    const std::uint32_t wait = std::min(attemptMs, waitMs);
    const std::uint32_t now = clock_.TickMs();
    // Deliver ran first, so the earliest arrival lies after now and the subtraction cannot wrap.
    // With attemptMs 110, waitMs 50 and now 1000, an arrival at 1030 moves the clock to 1030 and
    // yields a byte; one at 1080 moves it to 1050 and gives kNoByte.
    if (arrivals.empty() || arrivals.begin()->first - now > wait) {
      clock_.Advance(wait);
      return ReadAttempt::kNoByte;
    }
    clock_.Advance(arrivals.begin()->first - now);  // the wait ends when bytes come
    Deliver();
  }
  byte = input.front();
  input.pop_front();
  return ReadAttempt::kByte;
}

StatusCode ScriptedDevice::Write(const std::uint8_t* bytes, std::size_t count) {
  if (failWrites) return kPortWriteFailed;
  writes.emplace_back(bytes, bytes + count);
  // onWrite may queue the reply before Write returns, so the next read already finds it.
  if (onWrite) onWrite(*this, writes.back());
  return kOk;
}

void ScriptedDevice::QueueFrame(std::span<const std::uint8_t> payload) {
  auto frame = EncodeFrame(payload);
  Queue(frame);
}

std::vector<std::uint8_t> ReplyPayload(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> payload(data.size() + 2);
  // 300 data bytes (0x12C) give the header bytes 0x01 and 0x2C.
  payload[0] = static_cast<std::uint8_t>((data.size() >> 8) & 0x07);
  payload[1] = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), payload.begin() + 2);
  return payload;
}

void AnswerRequests(ScriptedDevice& device, RequestHandler handler) {
  device.onWrite = [handler](ScriptedDevice& d, std::span<const std::uint8_t> written) {
    // Each write gets a fresh decoder, so a frame must arrive within one write to be answered.
    std::vector<std::uint8_t> buffer(4096);
    FrameDecoder decoder(buffer.data(), buffer.size());
    for (std::uint8_t b : written) {
      if (decoder.Feed(b) != FrameDecoder::Result::kFrame) continue;
      // A frame shorter than the two header bytes carries no request and is passed over.
      if (decoder.size() < 2) continue;
      auto reply = handler(std::span<const std::uint8_t>(decoder.data() + 2, decoder.size() - 2));
      if (reply) d.QueueFrame(ReplyPayload(*reply));
    }
  };
}

DeviceOpener OpenerFor(SerialDevice& device, std::set<std::string> missing) {
  // The device is captured by reference, so it must outlive the opener and every proxy it hands
  // out.
  return [&device, missing](const std::string& path,
                            PortOpenFailure& failure) -> std::unique_ptr<SerialDevice> {
    if (missing.count(path)) {
      failure = {PortOpenError::kNotFound, "no such device"};
      return nullptr;
    }
    // A fresh open starts at 9600 bit/s, as the real backends do.
    device.SetSpeed(9600);
    return std::make_unique<ForwardingDevice>(device);
  };
}

}  // namespace quorv::test
