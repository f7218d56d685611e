// LinkExchange and the loader commands that read replies, against a line
// that answers every frame the host writes with the fuzzer's next reply.
// Whatever comes back: results stay within each operation's documented
// codes, failures leave every output untouched, nothing is written past a
// buffer, and every call ends within the bound its time limits give.
//
// Input: the line speed (1 byte), then operations until the input runs out,
// each an operation byte and its arguments; the replies follow on demand,
// taken from the same input: a control byte (kind in bits 0-1) and a 16-bit
// length, then the bytes. Kinds: 0 raw bytes on the line, 1 reply data framed
// with a correct length header, 2 a whole payload framed as it stands,
// 3 silence.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/frame.h"
#include "link/frame_codec.h"
#include "link/link_startup.h"
#include "link/loader_link.h"
#include "loader/commands.h"

namespace {

using quorv::StatusCode;
using quorv::fuzz::Check;
using quorv::fuzz::FeedDevice;
using quorv::fuzz::InputReader;

bool IsLinkCode(StatusCode s) {
  return s >= quorv::kLinkReplyTooLong && s <= quorv::kLinkNoReply;
}

void QueueReply(InputReader& in, FeedDevice& device) {
  const std::uint8_t control = in.Byte();
  const std::vector<std::uint8_t> bytes = in.Bytes(in.U16() % 1600);
  std::vector<std::uint8_t> wire;
  switch (control & 3) {
    case 0:
      wire = bytes;
      break;
    case 1: {
      std::vector<std::uint8_t> payload{
          static_cast<std::uint8_t>((control & 0xF8) | ((bytes.size() >> 8) & 7)),
          static_cast<std::uint8_t>(bytes.size())};
      payload.insert(payload.end(), bytes.begin(), bytes.end());
      wire = quorv::EncodeFrame(payload);
      break;
    }
    case 2:
      wire = quorv::EncodeFrame(bytes);
      break;
    case 3:
      break;
  }
  for (std::uint8_t b : wire) device.Queue(b);
}

// What is left of the settling wait an earlier retried exchange asked for,
// plus one read attempt: the next exchange spends it before its first send.
std::uint64_t OwedSettleMs(const quorv::LoaderLink& link) {
  if (link.settleMs == 0) return 0;
  const std::uint32_t elapsed = link.clock->TickMs() - link.settleFromTick;
  return (elapsed >= link.settleMs ? 0 : link.settleMs - elapsed) + 110;
}

struct Bound {
  quorv::Clock& clock;
  std::uint32_t start;
  std::uint64_t limitMs;
  explicit Bound(const quorv::LoaderLink& link, std::uint64_t exchanges, std::uint32_t byteLimitMs,
                 std::uint32_t waitsMs = 0)
      : clock(*link.clock),
        start(clock.TickMs()),
        limitMs(Limit(link, exchanges, byteLimitMs, waitsMs)) {}
  ~Bound() { Check(clock.TickMs() - start <= limitMs, "call took longer than its time bound"); }

  static std::uint64_t Limit(const quorv::LoaderLink& link, std::uint64_t exchanges,
                             std::uint32_t byteLimitMs, std::uint32_t waitsMs) {
    // Per attempt: the hunt and the silence after the last byte, each at
    // most the limit plus two read attempts; three attempts per exchange.
    const std::uint64_t exchangeMs = 3 * (2ull * byteLimitMs + 4 * 110 + 110);
    // A retried exchange leaves the next one in the same call a settling
    // wait as long as itself at most (one more limit when unanswered).
    return exchanges * exchangeMs + (exchanges - 1) * (exchangeMs + 110) + OwedSettleMs(link) +
           waitsMs;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  quorv::VirtualClock clock;
  auto owned = std::make_unique<FeedDevice>(clock);
  FeedDevice& device = *owned;
  device.onWrite = [&in](FeedDevice& d, const std::uint8_t*, std::size_t) { QueueReply(in, d); };

  quorv::LoaderLink link;
  link.clock = &clock;
  link.handle = std::move(owned);
  link.open = 1;
  link.headerFlags = 0x10;
  link.speed = quorv::LINK_SPEEDS[in.Byte() % quorv::LINK_SPEEDS.size()];
  // The worst limit of any command: the longest request with the longest allowance.
  const std::uint32_t worst =
      quorv::ExchangeByteLimitMs(quorv::kMaxRequestBytes, link.speed, 10000);

  for (int op = 0; op < 16 && !in.Empty(); ++op) {
    switch (in.Byte() % 9) {
      case 0: {  // the exchange itself, with any sizes
        const std::size_t n = in.U16() % 1600;
        const std::size_t capacity = in.U16() % 1600;
        const std::uint32_t allowance = in.Byte() * 40u;
        std::vector<std::uint8_t> request(n, 0x10);
        std::vector<std::uint8_t> reply(capacity + 1, 0xA5);
        const std::uint8_t sequence = link.sequence;
        const std::size_t writes = device.writes;
        std::int32_t r;
        {
          Bound bound(link, 1, quorv::ExchangeByteLimitMs(n, link.speed, allowance));
          r = quorv::LinkExchange(link, n, request.data(), capacity, reply.data(), allowance);
        }
        Check(reply[capacity] == 0xA5, "exchange wrote past the capacity");
        if (n > quorv::kMaxRequestBytes) {
          Check(r == quorv::kLinkRequestTooLong && device.writes == writes &&
                    link.sequence == sequence,
                "oversized request sent or counted");
        } else {
          Check(link.sequence == static_cast<std::uint8_t>(sequence + 1),
                "sequence not moved once");
          Check(device.writes - writes <= 3, "more than three attempts");
          Check(r >= 0 ? static_cast<std::size_t>(r) <= capacity
                       : (r == quorv::kLinkNoReply || r == quorv::kLinkReplyTooLong),
                "exchange result outside its codes");
        }
        break;
      }
      case 1: {
        std::uint16_t loader = 0xAAAA, firmware = 0xBBBB, logic = 0xCCCC;
        std::string serial = "before";
        StatusCode r;
        {
          Bound bound(link, 2, worst, 1000);
          r = quorv::LoaderIdentify(link, loader, firmware, logic, serial);
        }
        if (r == quorv::kOk) {
          const bool noIdentity = loader == 0 && firmware == 0 && logic == 0 && serial == "before";
          const bool identity =
              (serial.size() == 8 || serial.size() == 10) && firmware <= 255 && logic <= 999;
          Check(noIdentity || identity, "identify passed with an impossible identity");
        } else {
          Check(r == quorv::kLoaderBusy || r == quorv::kLoaderBadReply || IsLinkCode(r),
                "identify result outside its codes");
          Check(loader == 0xAAAA && firmware == 0xBBBB && logic == 0xCCCC && serial == "before",
                "failed identify changed an output");
        }
        break;
      }
      case 2: {
        const std::uint16_t length = in.U16() % 1600;
        std::vector<std::uint8_t> dest(length + 1u, 0x5A);
        StatusCode r;
        {
          Bound bound(link, 1, worst);
          r = quorv::LoaderReadMemory(link, 0x1008000, length, dest.data());
        }
        Check(dest[length] == 0x5A, "read memory wrote past its length");
        if (r != quorv::kOk) {
          Check(r == quorv::kLoaderBadReply || IsLinkCode(r),
                "read memory result outside its codes");
          Check(std::all_of(dest.begin(), dest.end(), [](std::uint8_t b) { return b == 0x5A; }),
                "failed read changed the destination");
        }
        break;
      }
      case 3: {
        std::string programmed = "p", erased = "e";
        StatusCode r;
        {
          Bound bound(link, 1, worst);
          r = quorv::LoaderReadFuseRow(link, in.Byte(), programmed, erased);
        }
        if (r == quorv::kOk) {
          Check(programmed.size() == 240 && erased.size() == 240, "fuse row texts not 240 long");
        } else {
          Check(r == quorv::kLoaderBadReply || IsLinkCode(r), "fuse row result outside its codes");
          Check(programmed == "p" && erased == "e", "failed fuse row read changed an output");
        }
        break;
      }
      case 4: {
        std::string ues = "u";
        StatusCode r;
        {
          Bound bound(link, 1, worst);
          r = quorv::LoaderReadUes(link, ues);
        }
        if (r == quorv::kOk) {
          Check(ues.size() == 120, "UES text not 120 long");
        } else {
          Check(r == quorv::kLoaderBadReply || IsLinkCode(r), "UES result outside its codes");
          Check(ues == "u", "failed UES read changed the output");
        }
        break;
      }
      case 5: {
        std::uint8_t type = 0x77;
        StatusCode r;
        {
          Bound bound(link, 1, worst);
          r = quorv::LoaderReadEpldType(link, type);
        }
        Check(r == quorv::kOk || IsLinkCode(r), "device type result outside its codes");
        if (r != quorv::kOk) Check(type == 0x77, "failed type read changed the output");
        break;
      }
      case 6: {
        StatusCode r;
        {
          Bound bound(link, 1, worst);
          r = quorv::LoaderEraseSector(link, 0x1040000);
        }
        Check(r == quorv::kOk || r == quorv::kLoaderBadReply || r == quorv::kEraseFailed ||
                  IsLinkCode(r),
              "erase result outside its codes");
        break;
      }
      case 7: {
        const std::uint16_t length = in.U16() % 1600;
        std::vector<std::uint8_t> bytes(length, 0x10);
        StatusCode r;
        {
          Bound bound(link, 1, worst);
          r = quorv::LoaderProgramMemory(link, 0x1040000, length, bytes.data());
        }
        Check(r == quorv::kOk || r == quorv::kLoaderBadReply || r == quorv::kProgramFailed ||
                  IsLinkCode(r),
              "program result outside its codes");
        if (length > 1491) Check(r == quorv::kLinkRequestTooLong, "oversized program not refused");
        break;
      }
      case 8: {
        StatusCode r;
        {
          Bound bound(link, 1, worst);
          r = quorv::LoaderSetIsp(link, (in.Byte() & 1) != 0);
        }
        Check(r == quorv::kOk || IsLinkCode(r), "set-ISP result outside its codes");
        break;
      }
    }
  }
  return 0;
}
