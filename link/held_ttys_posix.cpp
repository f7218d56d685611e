#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "link/held_ttys.h"

namespace quorv {
namespace {

// One slot's state: a generation in the high half (new at every claim, so
// that a reader can tell its copy of the settings is the one published with
// the descriptor it saw), and in the low half 0 when free, kFilling while its
// settings are written, otherwise the descriptor + 1.
constexpr std::uint64_t kFree = 0;
constexpr std::uint64_t kFilling = 0xFFFFFFFFu;
constexpr std::uint64_t kLowHalf = 0xFFFFFFFFu;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::size_t kTermiosWords = (sizeof(termios) + 3) / 4;

struct Slot {
  std::atomic<std::uint64_t> state{kFree};
  // The settings as words, each atomic: a handler may read them while another
  // thread fills the slot again, and only the state tells whether the copy holds.
  std::array<std::atomic<std::uint32_t>, kTermiosWords> settings{};
  std::atomic<std::uint32_t> lowLatencySet{0};  // published with the settings
};

// Blocks of slots in a list that only grows: a handler walking it never
// meets a block being freed.
struct Block {
  std::array<Slot, 32> slots;
  std::atomic<Block*> next{nullptr};
};

Block gFirst;  // the blocks after it are never freed: they are reused

std::uint64_t Generation(std::uint64_t state) {
  return state & ~kLowHalf;
}

std::uint64_t NextGeneration(std::uint64_t state) {
  return Generation(state) + (kLowHalf + 1);
}

// Claims a free slot of `block`; null when it has none.
Slot* Claim(Block& block) {
  for (Slot& slot : block.slots) {
    std::uint64_t seen = slot.state.load(std::memory_order_relaxed);
    if ((seen & kLowHalf) != kFree) continue;
    if (slot.state.compare_exchange_strong(seen, NextGeneration(seen) | kFilling,
                                           std::memory_order_relaxed)) {
      // The claim is seen before any of the new settings.
      std::atomic_thread_fence(std::memory_order_release);
      return &slot;
    }
  }
  return nullptr;
}

void Fill(Slot& slot, int fd, const termios& before, bool lowLatencySet) {
  std::array<std::uint32_t, kTermiosWords> words{};
  std::memcpy(words.data(), &before, sizeof before);
  for (std::size_t i = 0; i < kTermiosWords; ++i) {
    slot.settings[i].store(words[i], std::memory_order_relaxed);
  }
  slot.lowLatencySet.store(lowLatencySet ? 1 : 0, std::memory_order_relaxed);
  const std::uint64_t claimed = slot.state.load(std::memory_order_relaxed);
  slot.state.store(Generation(claimed) | (static_cast<std::uint64_t>(fd) + 1),
                   std::memory_order_release);
}

}  // namespace

void RememberHeldTty(int fd, const termios& before, bool lowLatencySet) {
  Block* block = &gFirst;
  for (;;) {
    if (Slot* slot = Claim(*block)) return Fill(*slot, fd, before, lowLatencySet);
    Block* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      auto* fresh = new Block;
      if (block->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) {
        next = fresh;
      } else {
        delete fresh;  // another thread added one first: use that
      }
    }
    block = next;
  }
}

void ForgetHeldTty(int fd) {
  const std::uint64_t held = static_cast<std::uint64_t>(fd) + 1;
  for (Block* block = &gFirst; block != nullptr;
       block = block->next.load(std::memory_order_acquire)) {
    for (Slot& slot : block->slots) {
      std::uint64_t seen = slot.state.load(std::memory_order_relaxed);
      if ((seen & kLowHalf) != held) continue;
      if (slot.state.compare_exchange_strong(seen, Generation(seen) | kFree,
                                             std::memory_order_release)) {
        return;
      }
    }
  }
}

void ReleaseHeldTtys() noexcept {
  for (Block* block = &gFirst; block != nullptr;
       block = block->next.load(std::memory_order_acquire)) {
    for (Slot& slot : block->slots) {
      const std::uint64_t seen = slot.state.load(std::memory_order_acquire);
      const std::uint64_t low = seen & kLowHalf;
      if (low == kFree || low == kFilling) continue;
      std::array<std::uint32_t, kTermiosWords> words{};
      for (std::size_t i = 0; i < kTermiosWords; ++i) {
        words[i] = slot.settings[i].load(std::memory_order_relaxed);
      }
      const bool clearLowLatency = slot.lowLatencySet.load(std::memory_order_relaxed) != 0;
      std::atomic_thread_fence(std::memory_order_acquire);
      // Taken out or filled again meanwhile: its owner gives it back itself.
      if (slot.state.load(std::memory_order_relaxed) != seen) continue;
      const int fd = static_cast<int>(low - 1);
      termios before{};
      std::memcpy(&before, words.data(), sizeof before);
      tcsetattr(fd, TCSANOW, &before);
#ifdef __linux__
      serial_struct info{};
      if (clearLowLatency && ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
        ioctl(fd, TIOCSSERIAL, &info);
      }
#else
      (void)clearLowLatency;
#endif
      ioctl(fd, TIOCNXCL);
    }
  }
}

}  // namespace quorv
