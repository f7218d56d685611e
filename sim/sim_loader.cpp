/*
 * Implements the simulated loader. Receive feeds each byte heard at the listen speed to a frame
 * decoder. HandleFrame checks the two-byte header, sends start-up frames to HandleStartup and
 * command frames to Execute, and wraps each reply in a frame with the configured faults applied.
 * Execute reads and changes the flash and EPLD in state_, raising stateVersion_ on each change.
 * One splitmix64 generator, rng_, feeds both the fault rates and the noise.
 */
#include "sim/sim_loader.h"

#include <algorithm>
#include <utility>

#include "link/link_startup.h"
#include "link/loader_link.h"
#include "sim/sim_protocol.h"

namespace quorv {
namespace {

// Set in the first header byte of a loader command frame and of its reply; when it is clear, the
// frame is a start-up frame.
constexpr std::uint8_t kHeaderFlag = 0x10;

// Status bytes of the simulated loader; only 0 means success to the host.
constexpr std::uint8_t kStatusOutside = 1;       // address, sector, row or mode not valid
constexpr std::uint8_t kStatusEraseFault = 2;    // injected erase failure
constexpr std::uint8_t kStatusProgramFault = 3;  // injected program failure
constexpr std::uint8_t kStatusBadRequest = 4;    // request length does not fit the command
constexpr std::uint8_t kStatusUnknown = 0xFF;    // unknown command code

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return simwire::Read32(bytes.data() + at);
}

std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return simwire::Read16(bytes.data() + at);
}

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.resize(out.size() + 2);
  simwire::Write16(out.data() + out.size() - 2, v);
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  simwire::Write32(out.data() + out.size() - 4, v);
}

// Zero turns an Nth fault off, since command indices start at 1.
bool IsNth(std::uint32_t nth, std::uint32_t index) {
  return nth != 0 && nth == index;
}

// The encoded frame with its checksum replaced by a wrong one.
std::vector<std::uint8_t> WithBadChecksum(std::span<const std::uint8_t> payload) {
  // Relies on EncodeFrame ending the frame with the XOR of the payload, doubled when that byte
  // equals DLE. That byte, or pair, is cut and replaced by the checksum XOR 0x5A, which always
  // differs from it and is escaped the same way.
  std::vector<std::uint8_t> frame = EncodeFrame(payload);
  std::uint8_t checksum = 0;
  for (std::uint8_t b : payload) checksum ^= b;
  frame.resize(frame.size() - (checksum == kDle ? 2 : 1));
  const std::uint8_t bad = checksum ^ 0x5A;
  frame.push_back(bad);
  if (bad == kDle) frame.push_back(kDle);
  return frame;
}

}  // namespace

bool IsLinkSpeed(std::uint32_t speed) {
  return std::find(LINK_SPEEDS.begin(), LINK_SPEEDS.end(), speed) != LINK_SPEEDS.end();
}

// For example, erasing a 16 KiB sector gives 16384 * 400 / 65536 = 100 ms and a 256 KiB one gives
// 1600 ms; an unknown sector or a short request gives 1 ms.
std::uint32_t LoaderCommandMs(std::span<const std::uint8_t> request) {
  if (request.empty()) return 0;
  switch (request[0]) {
    case simwire::kEraseSector: {
      if (request.size() < 5) return 1;
      const auto sector = SimFlash::SectorStartingAt(U32At(request, 1));
      // Worked in 64 bits so that size * 400 cannot wrap.
      return sector ? static_cast<std::uint32_t>(std::uint64_t{sector->size} * 400 / 65536) : 1;
    }
    case simwire::kProgramMemory: {
      // The data bytes after the 7-byte header. 256 of them give (3072 + 999) / 1000 = 4 ms,
      // rounded up and never below 1.
      const std::size_t bytes = request.size() > 7 ? request.size() - 7 : 0;
      return static_cast<std::uint32_t>(std::max<std::size_t>(1, (bytes * 12 + 999) / 1000));
    }
    case simwire::kEraseEpld:
      return 200;
    case simwire::kProgramFuseRow:
    case simwire::kProgramUes:
      return 40;
    case simwire::kQueryState:
      return 0;
    default:
      return 1;
  }
}

// The initializers run in member declaration order: listenSpeed_ and rng_ read config_ after it
// has been moved in, and decoder_ is built over frameBuffer_, which is declared before it.
SimLoader::SimLoader(SimConfig config, SimState state)
    : config_(std::move(config)),
      state_(std::move(state)),
      listenSpeed_(config_.listenSpeed),
      rng_(config_.seed),
      frameBuffer_(kFrameBufferSize),
      decoder_(frameBuffer_.data(), frameBuffer_.size()) {}

// A rate of 0 or less returns without advancing the generator; any other rate advances it, even a
// rate of 1 or more. The top 53 bits scaled by 2^-53 give a uniform value in [0, 1), so a rate of
// 0.25 hits about one call in four.
bool SimLoader::Draw(double rate) {
  if (rate <= 0) return false;
  // splitmix64: the same sequence on every platform and library.
  rng_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = rng_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  if (rate >= 1) return true;
  return static_cast<double>(z >> 11) * 0x1.0p-53 < rate;
}

// Shares rng_ with Draw, so changing noiseBytes also shifts which replies the rate faults hit.
void SimLoader::AddNoise(std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < config_.faults.noiseBytes; ++i) {
    rng_ += 0x9E3779B97F4A7C15ull;
    std::uint8_t b = static_cast<std::uint8_t>((rng_ * 0xBF58476D1CE4E5B9ull) >> 56);
    // A DLE in the noise could swallow the DLE that starts the real frame.
    if (b == kDle) b = 0x00;
    bytes.push_back(b);
  }
}

std::vector<SimOutput> SimLoader::Receive(std::span<const std::uint8_t> bytes,
                                          std::uint32_t hostSpeed) {
  std::vector<SimOutput> out;
  for (std::uint8_t b : bytes) {
    // Once the line is closed, the remaining bytes are neither counted nor decoded.
    if (closed_) break;
    ++counters_.bytesReceived;
    if (hostSpeed != listenSpeed_) {
      // Framing errors: a frame in progress is lost, and the garbage that
      // arrives never holds a DLE, so it cannot start a frame either.
      ++counters_.garbledBytes;
      decoder_.Reset();
      continue;
    }
    // Any decoder result other than needing more bytes or a complete frame is counted as a bad
    // frame.
    switch (decoder_.Feed(b)) {
      case FrameDecoder::Result::kNeedMore:
        break;
      case FrameDecoder::Result::kFrame:
        HandleFrame(std::span<const std::uint8_t>(decoder_.data(), decoder_.size()), out);
        break;
      default:
        ++counters_.badFrames;
        break;
    }
  }
  return out;
}

std::vector<std::uint8_t> SimLoader::ReceiveBytes(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t hostSpeed) {
  std::vector<std::uint8_t> joined;
  for (const SimOutput& o : Receive(bytes, hostSpeed)) {
    joined.insert(joined.end(), o.bytes.begin(), o.bytes.end());
  }
  return joined;
}

void SimLoader::HandleFrame(std::span<const std::uint8_t> payload, std::vector<SimOutput>& out) {
  if (payload.size() < 2) {
    ++counters_.badFrames;
    return;
  }
  // The low three bits of the first byte and the whole second byte form an 11-bit length of at
  // most 2047. For example, 0x10 0x05 is a command frame with 5 data bytes.
  const std::size_t length = static_cast<std::size_t>((payload[0] & 0x07) << 8 | payload[1]);
  if (length != payload.size() - 2) {
    ++counters_.badFrames;
    return;
  }
  if ((payload[0] & kHeaderFlag) == 0) {
    HandleStartup(payload, out);
    return;
  }

  const auto request = payload.subspan(2);
  // Counted before the faults are chosen, so dropped and corrupted replies still take an index.
  const std::uint32_t index = ++counters_.commands;
  if (!request.empty()) ++counters_.commandsByCode[request[0]];
  // Executed before the drop decision, so a dropped reply still leaves the command's effect on the
  // state.
  std::vector<std::uint8_t> data = Execute(request);
  const SimFaults& f = config_.faults;
  // When the Nth test matches, || skips Draw, so the generator does not advance for that fault.
  const bool drop = IsNth(f.dropReplyNth, index) || Draw(f.dropReplyRate) ||
                    (f.startSilent && !request.empty() && request[0] == simwire::kStartFirmware);
  const bool corrupt = IsNth(f.corruptReplyNth, index) || Draw(f.corruptReplyRate);
  const bool wrongLength = IsNth(f.wrongLengthNth, index) || Draw(f.wrongLengthRate);

  if (!drop) {
    // The wrong-length fault raises only the length field; the data stays as it is.
    const std::size_t field = data.size() + (wrongLength ? 1 : 0);
    std::vector<std::uint8_t> reply;
    reply.reserve(data.size() + 2);
    // Keeps the request's top two header bits, sets the flag and carries bits 8 to 10 of the
    // length.
    reply.push_back(
        static_cast<std::uint8_t>((payload[0] & 0xC0) | kHeaderFlag | ((field >> 8) & 0x07)));
    reply.push_back(static_cast<std::uint8_t>(field));
    reply.insert(reply.end(), data.begin(), data.end());

    SimOutput o;
    o.commandMs = LoaderCommandMs(request);
    o.delayMs = f.delayMs;
    AddNoise(o.bytes);
    const std::vector<std::uint8_t> frame = corrupt ? WithBadChecksum(reply) : EncodeFrame(reply);
    o.bytes.insert(o.bytes.end(), frame.begin(), frame.end());
    out.push_back(std::move(o));
  }

  // Starting the firmware hands the line over; the next session meets the
  // loader as after a power cycle, at its first listen speed.
  if (!request.empty() && request[0] == simwire::kStartFirmware) {
    ++counters_.firmwareStarts;
    listenSpeed_ = config_.listenSpeed;
    state_.epld.isp = false;
    ++stateVersion_;
  }
  // The reply to command number closeAfter is still sent; everything heard after it is ignored.
  if (f.closeAfter != 0 && index >= f.closeAfter) closed_ = true;
}

// Start-up replies have header byte 0x00, so the flag is clear. They are never dropped or
// corrupted; only the noise touches them.
void SimLoader::HandleStartup(std::span<const std::uint8_t> payload, std::vector<SimOutput>& out) {
  const auto data = payload.subspan(2);
  std::vector<std::uint8_t> reply;
  std::uint32_t newSpeed = listenSpeed_;
  if (data.size() == 1 && data[0] == simwire::kPing) {
    ++counters_.pings;
    reply = {0x00, 0x01, simwire::kPing};
  } else if (data.size() == 5 && data[0] == simwire::kSetSpeed) {
    ++counters_.speedRequests;
    // For example, a request for an unlisted speed while listening at 9600 is answered with 9600.
    // When grantSpeed is set, it is named whatever was asked.
    const std::uint32_t wanted = U32At(data, 1);
    // A speed the loader cannot run at is answered with the one it keeps.
    newSpeed =
        config_.grantSpeed ? *config_.grantSpeed : (IsLinkSpeed(wanted) ? wanted : listenSpeed_);
    reply = {0x00, 0x05, simwire::kSetSpeed};
    AppendU32(reply, newSpeed);
  } else {
    ++counters_.badFrames;
    return;
  }
  SimOutput o;
  AddNoise(o.bytes);
  const std::vector<std::uint8_t> frame = EncodeFrame(reply);
  o.bytes.insert(o.bytes.end(), frame.begin(), frame.end());
  out.push_back(std::move(o));
  // The reply still goes out at the old speed; what follows is heard at the new one.
  listenSpeed_ = newSpeed;
}

// Every reply starts with the command code; a status reply is just the code and the status, with 0
// meaning success.
std::vector<std::uint8_t> SimLoader::Execute(std::span<const std::uint8_t> request) {
  if (request.empty()) return {kStatusUnknown};
  const std::uint8_t code = request[0];
  const SimFaults& f = config_.faults;
  SimFlash& flash = state_.flash;
  SimEpld& epld = state_.epld;
  auto status = [code](std::uint8_t s) { return std::vector<std::uint8_t>{code, s}; };

  switch (code) {
    case simwire::kIdentify: {
      std::vector<std::uint8_t> reply{code};
      AppendU16(reply, state_.loaderVersion);
      AppendU16(reply, state_.FirmwareWord());
      AppendU16(reply, state_.LogicWord());
      reply.insert(reply.end(), state_.serialNumber.begin(), state_.serialNumber.end());
      // resize pads with '0' characters, or cuts a longer reply down to 16 bytes.
      if (f.identify16) reply.resize(16, '0');
      return reply;
    }
    case simwire::kQueryState: {
      // queriesAnswered_ never resets. With queryBusy at 2 the replies are 'r', 'r', then 0 for
      // the rest of the run.
      const bool busy =
          f.queryBusy < 0 || queriesAnswered_ < static_cast<std::uint32_t>(f.queryBusy);
      ++queriesAnswered_;
      return {busy ? simwire::kQueryState : std::uint8_t{0x00}};
    }
    case simwire::kReadMemory: {
      if (request.size() != 7) return status(kStatusBadRequest);
      const std::uint32_t address = U32At(request, 1);
      const std::uint16_t length = U16At(request, 5);
      // Refused with a short reply: the host cannot mistake it for data. A
      // reply's data fits the same frame as a request's, header aside.
      if (7u + length > kMaxRequestBytes) return status(kStatusBadRequest);
      // The reply echoes the 7-byte request, then holds the data read into the space after it.
      std::vector<std::uint8_t> reply(request.begin(), request.end());
      reply.resize(7u + length);
      if (!flash.Read(address, std::span<std::uint8_t>(reply).subspan(7))) {
        return status(kStatusOutside);
      }
      return reply;
    }
    case simwire::kEraseSector: {
      if (request.size() != 5) return status(kStatusBadRequest);
      const std::uint32_t sector = U32At(request, 1);
      // The fault tests come before the sector check, so the erase-fail fault also applies to a
      // sector start that is not valid.
      if (f.eraseFailSector && *f.eraseFailSector == sector) return status(kStatusEraseFault);
      if (f.eraseIgnored) return status(0);
      if (!flash.EraseSector(sector)) return status(kStatusOutside);
      ++stateVersion_;
      return status(0);
    }
    case simwire::kProgramMemory: {
      // This reply is always 6 bytes: the code, the status and a 32-bit address, even for a
      // refused request.
      std::vector<std::uint8_t> reply{code, 0};
      if (request.size() < 7) {
        reply[1] = kStatusBadRequest;
        AppendU32(reply, 0);
        return reply;
      }
      const std::uint32_t address = U32At(request, 1);
      const std::uint16_t length = U16At(request, 5);
      // The 32-bit field is the address just past the data.
      AppendU32(reply, address + length);
      // The length field must match the data actually sent. The fault ranges use an overlap test
      // of [address, address + length - 1] against the inclusive [first, last], and a zero length
      // never matches.
      if (request.size() != 7u + length || (f.maxProgramBytes != 0 && length > f.maxProgramBytes)) {
        reply[1] = kStatusBadRequest;
      } else if (f.programFailRange && length != 0 && address <= f.programFailRange->second &&
                 address + length - 1 >= f.programFailRange->first) {
        reply[1] = kStatusProgramFault;
      } else if (f.programIgnoreRange && length != 0 && address <= f.programIgnoreRange->second &&
                 address + length - 1 >= f.programIgnoreRange->first) {
        // Reported as programmed; the flash keeps what it held.
      } else if (!flash.Program(address, request.subspan(7))) {
        reply[1] = kStatusOutside;
      } else {
        // Also reached for a zero length at an address inside the sectors, which Contains accepts.
        ++stateVersion_;
      }
      return reply;
    }
    case simwire::kSetIsp:
      if (request.size() != 2) return status(kStatusBadRequest);
      epld.isp = request[1] != 0;
      ++stateVersion_;
      return status(0);
    case simwire::kReadEpldType:
      // Outside ISP mode the device does not answer its type.
      return {code, epld.isp ? f.deviceType : std::uint8_t{0}};
    case simwire::kReadFuseRow: {
      if (request.size() != 2) return status(kStatusBadRequest);
      // The row number is one byte, so 0 to 255; rows from 134 up are refused.
      const std::size_t row = request[1];
      if (!epld.isp || row >= kSimFuseRows) return status(kStatusOutside);
      // The reply carries the row twice, 240 characters each time: a programmed-state reading and
      // an erased-state reading. A mismatch fault flips the first character of one copy.
      std::string programmed = epld.rows[row];
      std::string erased = epld.rows[row];
      auto flip = [](std::string& s) { s[0] = s[0] == '0' ? '1' : '0'; };
      if (f.programmedMismatchRow && *f.programmedMismatchRow == row) flip(programmed);
      if (f.erasedMismatchRow && *f.erasedMismatchRow == row) flip(erased);
      std::vector<std::uint8_t> reply{code};
      reply.insert(reply.end(), programmed.begin(), programmed.end());
      reply.insert(reply.end(), erased.begin(), erased.end());
      return reply;
    }
    case simwire::kProgramFuseRow: {
      if (request.size() != 2 + kSimFuseRowChars) return status(kStatusBadRequest);
      const std::string_view text(reinterpret_cast<const char*>(request.data()) + 2,
                                  kSimFuseRowChars);
      if (!epld.isp || !epld.ProgramRow(request[1], text)) return status(kStatusOutside);
      ++stateVersion_;
      return status(0);
    }
    case simwire::kReadUes: {
      // Only the ISP mode is checked here; the request length is not.
      if (!epld.isp) return status(kStatusOutside);
      std::vector<std::uint8_t> reply{code};
      reply.insert(reply.end(), epld.ues.begin(), epld.ues.end());
      return reply;
    }
    case simwire::kProgramUes: {
      if (request.size() != 1 + kSimUesChars) return status(kStatusBadRequest);
      const std::string_view text(reinterpret_cast<const char*>(request.data()) + 1, kSimUesChars);
      if (!epld.isp || !epld.ProgramUes(text)) return status(kStatusOutside);
      ++stateVersion_;
      return status(0);
    }
    case simwire::kEraseEpld:
      if (!epld.isp) return status(kStatusOutside);
      epld.Erase();
      ++stateVersion_;
      return status(0);
    case simwire::kStartFirmware:
      // Its side effects, the speed reset and ISP off, happen in HandleFrame after the reply is
      // built.
      return status(0);
    default:
      return status(kStatusUnknown);
  }
}

}  // namespace quorv
