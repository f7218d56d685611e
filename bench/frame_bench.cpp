// Encoding and decoding frames of a short command, a typical record and the
// largest payload.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <span>
#include <vector>

#include "link/frame.h"
#include "link/frame_codec.h"
#include "link/loader_link.h"

namespace quorv {
namespace {

// Seeds the generator with the length, so each size gives the same bytes on every run and every
// benchmark of that size frames identical data.
std::vector<std::uint8_t> Payload(std::size_t n) {
  // Random bytes: about one in 256 is a DLE that gets doubled.
  std::mt19937 random(static_cast<std::uint32_t>(n));
  std::vector<std::uint8_t> payload(n);
  for (auto& b : payload) b = static_cast<std::uint8_t>(random());
  return payload;
}

// An in-memory line that plays the same bytes over and over and swallows writes.
class LoopDevice final : public SerialDevice {
 public:
  // Needs at least one byte: ReadOne indexes bytes_ without a check.
  explicit LoopDevice(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  StatusCode SetSpeed(std::uint32_t) override { return kOk; }
  void PurgeInput() override {}
  // Never reports a timeout or an error; after the last byte it wraps to the first, so a reader
  // can take any number of bytes.
  ReadAttempt ReadOne(std::uint8_t& byte) override {
    byte = bytes_[next_];
    if (++next_ == bytes_.size()) next_ = 0;
    return ReadAttempt::kByte;
  }
  bool ClearError() override { return true; }
  // DoNotOptimize keeps the call and its arguments from being dropped, though nothing is stored.
  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(count);
    return kOk;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

void BM_EncodeFrame(benchmark::State& state) {
  const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
  // Sized for the worst case of MaxEncodedFrameSize, so EncodeFrame can write into it on every
  // iteration without growing it.
  std::vector<std::uint8_t> out(MaxEncodedFrameSize(payload.size()));
  for (auto _ : state) {
    // ClobberMemory makes the writes into out count as seen, so the encoding is not discarded.
    benchmark::DoNotOptimize(EncodeFrame(payload, out.data()));
    benchmark::ClobberMemory();
  }
  // Counts payload bytes, not wire bytes, so the figures of all four benchmarks compare per
  // payload byte.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FrameSend(benchmark::State& state) {
  const auto payload = Payload(static_cast<std::size_t>(state.range(0)));
  LoaderLink link;
  // The single byte exists only because LoopDevice needs a non-empty buffer; writes are discarded,
  // so the time is the framing and the calls into the device.
  link.handle = std::make_unique<LoopDevice>(std::vector<std::uint8_t>{0});
  for (auto _ : state) {
    benchmark::DoNotOptimize(FrameSend(link, payload.data(), payload.size()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FrameDecoder(benchmark::State& state) {
  const auto wire = EncodeFrame(Payload(static_cast<std::size_t>(state.range(0))));
  std::vector<std::uint8_t> buffer(kFrameBufferSize);
  // One decoder serves every iteration, so the check below also fails if it does not start afresh
  // after reporting a frame.
  FrameDecoder decoder(buffer.data(), buffer.size());
  for (auto _ : state) {
    FrameDecoder::Result result = FrameDecoder::Result::kNeedMore;
    // Only the last byte's result is kept: a whole frame must end with kFrame on its final byte.
    for (std::uint8_t b : wire) result = decoder.Feed(b);
    if (result != FrameDecoder::Result::kFrame) state.SkipWithError("frame not decoded");
    benchmark::DoNotOptimize(decoder.size());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FrameReceive(benchmark::State& state) {
  const auto wire = EncodeFrame(Payload(static_cast<std::size_t>(state.range(0))));
  LoaderLink link;
  // The device replays the encoded frame endlessly, so each FrameReceive reads one complete copy
  // of it.
  link.handle = std::make_unique<LoopDevice>(wire);
  for (auto _ : state) {
    const std::int32_t got =
        FrameReceive(link, link.replyFrame.size(), link.replyFrame.data(), 200);
    // A received frame must give back exactly the payload length that was encoded.
    if (got != state.range(0)) state.SkipWithError("frame not received");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EncodeFrame)->Arg(16)->Arg(242)->Arg(1498);
BENCHMARK(BM_FrameSend)->Arg(16)->Arg(242)->Arg(1498);
BENCHMARK(BM_FrameDecoder)->Arg(16)->Arg(242)->Arg(1498);
BENCHMARK(BM_FrameReceive)->Arg(16)->Arg(242)->Arg(1498);

}  // namespace
}  // namespace quorv
