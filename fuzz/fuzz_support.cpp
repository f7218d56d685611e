/*
 * Implements the shared fuzz helpers. The byte reader stops at the input's end, and the serial
 * device hands out queued bytes while advancing the virtual clock. The window records messages and
 * requires a balanced wait cursor. Scratch files live in a per-process directory. Any broken check
 * prints its reason and aborts, so the fuzzer keeps that input.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace quorv::fuzz {

void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::vector<std::uint8_t> InputReader::Bytes(std::size_t n) {
  // The inner min keeps the subtraction from wrapping if pos_ ever passes size_; size 5, pos 3, n
  // 10 takes 2.
  const std::size_t take = std::min(n, size_ - std::min(pos_, size_));
  std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + take);
  pos_ += take;
  return out;
}

StatusCode FeedDevice::SetSpeed(std::uint32_t bitsPerSecond) {
  return bitsPerSecond == 0 ? kPortOpenFailed : kOk;
}

void FeedDevice::PurgeInput() {
  // Only bytes that have already arrived can be discarded: the ones still
  // behind a gap are on their way.
  while (!input_.empty() && input_.front().gapMs == 0) input_.pop_front();
}

ReadAttempt FeedDevice::ReadOne(std::uint8_t& byte) {
  ++reads;
  if (gone_) return ReadAttempt::kGone;
  if (input_.empty()) {
    if (goneWhenDrained) {
      gone_ = true;
      return ReadAttempt::kGone;
    }
    clock_.Advance(110);
    return ReadAttempt::kNoByte;
  }
  Pending& next = input_.front();
  // A long gap costs one 110 ms attempt per read until the remainder fits: gap 300 gives two empty
  // reads (300, 190, 80), and the third advances 80 and delivers.
  if (next.gapMs > 110) {
    next.gapMs -= 110;
    clock_.Advance(110);
    return ReadAttempt::kNoByte;
  }
  clock_.Advance(next.gapMs);
  byte = next.byte;
  input_.pop_front();
  ++delivered;
  return ReadAttempt::kByte;
}

StatusCode FeedDevice::Write(const std::uint8_t* bytes, std::size_t count) {
  ++writes;
  if (failWrites) return kPortWriteFailed;
  if (onWrite) onWrite(*this, bytes, count);
  return kOk;
}

MsgAnswer CountingUi::ShowMessage(const std::string& text, const std::string&, MsgButtons buttons,
                                  MsgIcon) {
  boxes.push_back(text);
  // Yes/no questions get yes and everything else OK, so flows that ask go on.
  return buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOkPressed;
}

void CountingUi::EndWaitCursor() {
  Check(waitDepth > 0, "wait cursor ended more often than begun");
  --waitDepth;
}

ScratchFile::ScratchFile(const std::string& name) {
  // Shared memory when there is some: the readers are fuzzed, not the disk.
  std::filesystem::path base =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  // The process id keeps parallel fuzz workers out of each other's directory.
  const std::filesystem::path dir = base / ("quorv-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  path_ = dir / name;
}

ScratchFile::~ScratchFile() {
  std::error_code ignored;
  std::filesystem::remove_all(path_.parent_path(), ignored);
}

const std::filesystem::path& ScratchFile::Write(const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing first makes the check below cover the final flush.
  out.close();
  Check(static_cast<bool>(out), "cannot write the scratch file");
  return path_;
}

}  // namespace quorv::fuzz
