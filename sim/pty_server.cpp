#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quorv {
namespace {

using Steady = std::chrono::steady_clock;

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// How long to wait before looking again while no host holds the device.
constexpr int kNoHostRetryMs = 5;
// How long the line stays up after the reply to the last command.
constexpr std::uint32_t kLastReplyLingerMs = 300;
// The longest a paced reply's bytes wait for the next write: a millisecond,
// eleven bytes at 115200 bit/s.
constexpr double kPaceTickUs = 1000;

}  // namespace

PtyServer::~PtyServer() {
  Close();
  if (stopRead_ >= 0) ::close(stopRead_);
  if (stopWrite_ >= 0) ::close(stopWrite_);
}

bool PtyServer::Open() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = ErrnoText("pipe2");
    return false;
  }
  stopRead_ = pipeFds[0];
  stopWrite_ = pipeFds[1];

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error_ = ErrnoText("posix_openpt");
    return false;
  }
  char name[256];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    error_ = ErrnoText("pseudo-terminal set-up");
    Close();
    return false;
  }
  devicePath_ = name;
  // A fresh terminal echoes and edits lines; until the host configures it,
  // make it a raw line at 9600 bit/s like an unconfigured serial port.
  termios tio{};
  if (tcgetattr(master_, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(master_, TCSANOW, &tio);
  }
  // Non-blocking, so that a host that stops reading never blocks the simulator.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void PtyServer::Close() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PtyServer::Stop() {
  if (stopWrite_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(stopWrite_, &byte, 1);
  }
}

bool PtyServer::Wait(std::uint32_t ms) {
  return WaitUs(std::uint64_t{ms} * 1000);
}

bool PtyServer::WaitUs(std::uint64_t us) {
  const auto deadline = Steady::now() + std::chrono::microseconds(us);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Steady::now());
    const std::int64_t ns = left.count() > 0 ? left.count() : 0;
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    pollfd fd{stopRead_, POLLIN, 0};
    const int r = ppoll(&fd, 1, &timeout, nullptr);
    if (r > 0) {
      stopped_ = true;
      return false;
    }
    if (r < 0 && errno == EINTR) continue;
    if (ns == 0 || Steady::now() >= deadline) return true;
  }
}

bool PtyServer::WriteAll(const std::uint8_t* bytes, std::size_t count) {
  int stalledMs = 0;
  while (count > 0) {
    const ssize_t n = ::write(master_, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
      stalledMs = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The host has closed the device, or stopped reading for a second:
    // what it did not take is lost, as on a real line.
    if (n < 0 && errno != EAGAIN) return true;
    if (stalledMs >= 1000) return true;
    pollfd fd{master_, POLLOUT, 0};
    poll(&fd, 1, 10);
    stalledMs += 10;
  }
  return true;
}

bool PtyServer::SendPaced(const std::vector<std::uint8_t>& bytes, std::uint32_t speed,
                          Steady::time_point start) {
  if (speed == 0) return WriteAll(bytes.data(), bytes.size());
  const double byteUs = 10e6 / speed;
  // Bytes that cross the line within one tick go out together, as a UART
  // driver hands them on in bursts: one wake-up per tick rather than per
  // byte, while the last byte still arrives at its own time.
  const auto perTick = std::max<std::size_t>(1, static_cast<std::size_t>(kPaceTickUs / byteUs));
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const double elapsedUs =
        std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    // A byte has arrived at the far end once its stop bit is through.
    std::size_t due = elapsedUs > 0 ? static_cast<std::size_t>(elapsedUs / byteUs) : 0;
    if (due > bytes.size()) due = bytes.size();
    if (due > sent) {
      WriteAll(bytes.data() + sent, due - sent);
      sent = due;
      continue;
    }
    const std::size_t next = std::min(sent + perTick, bytes.size());
    const double nextUs = static_cast<double>(next) * byteUs - elapsedUs;
    if (!WaitUs(static_cast<std::uint64_t>(nextUs) + 1)) return false;
  }
  return true;
}

bool PtyServer::HoldIfDue(const SimCounters& before) {
  for (ReplyHold& hold : holds) {
    if (hold.fired || hold.Count(before) >= hold.nth || hold.Count(loader_.counters()) < hold.nth) {
      continue;
    }
    hold.fired = true;
    // Written beside and renamed, so that the hold file is never seen half written.
    const std::filesystem::path partial = holdFile.string() + ".tmp";
    if (FILE* file = std::fopen(partial.c_str(), "w")) {
      std::fprintf(file, "%s\n", hold.text.c_str());
      std::fclose(file);
    }
    std::error_code error;
    std::filesystem::rename(partial, holdFile, error);
    while (std::filesystem::exists(holdFile, error)) {
      if (!WaitUs(500)) return false;
    }
    return true;
  }
  return true;
}

bool PtyServer::HandleInput(const std::uint8_t* bytes, std::size_t count) {
  // Paced times count from the arrival, so the simulator's own work and the
  // lateness of one wait do not add to the line's time.
  const Steady::time_point arrived = Steady::now();
  const std::uint32_t speed = PtyLineSpeed(master_);
  const std::uint64_t stateBefore = loader_.StateVersion();
  const SimCounters countersBefore = loader_.counters();
  request_.Arrived(arrived, count, speed);
  const auto outputs = loader_.Receive(std::span<const std::uint8_t>(bytes, count), speed);
  // Saved before the reply goes out: once the host has its reply, the state is on disk.
  if (loader_.StateVersion() != stateBefore && onStateChanged) onStateChanged();
  if (!HoldIfDue(countersBefore)) return false;
  if (pace && !outputs.empty() && speed != 0) {
    // The request reached us at once; on a real line it takes its time.
    Steady::time_point replyStart = request_.Complete();
    for (const SimOutput& output : outputs) {
      replyStart += std::chrono::milliseconds(output.delayMs + output.commandMs);
      if (!SendPaced(output.bytes, speed, replyStart)) return false;
      replyStart += std::chrono::microseconds(output.bytes.size() * 10000000 / speed);
    }
    return true;
  }
  if (!outputs.empty()) request_.Complete();
  for (const SimOutput& output : outputs) {
    if (!Wait(output.delayMs)) return false;
    WriteAll(output.bytes.data(), output.bytes.size());
  }
  return true;
}

PtyServer::End PtyServer::Serve() {
  if (master_ < 0) {
    if (error_.empty()) error_ = "the pseudo-terminal is not open";
    return End::kFailed;
  }
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    if (loader_.LineClosed()) return End::kLineClosed;
    pollfd fds[2] = {{master_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = ErrnoText("poll");
      return End::kFailed;
    }
    if (fds[1].revents != 0) {
      stopped_ = true;
      return End::kStopCalled;
    }
    if (fds[0].revents & POLLNVAL) {
      error_ = "the pseudo-terminal was closed";
      return End::kFailed;
    }
    bool noHost = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master_, buffer.data(), buffer.size());
      if (n > 0) {
        if (!HandleInput(buffer.data(), static_cast<std::size_t>(n))) return End::kStopCalled;
        // The last reply is on its way; the host's side of a real line would
        // have it already, so give the host time to read it before the line goes.
        if (loader_.LineClosed())
          return Wait(kLastReplyLingerMs) ? End::kLineClosed : End::kStopCalled;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // EIO: no process holds the slave side.
      noHost = true;
    }
    // Until a host opens the device again the master keeps reporting a
    // hang-up; look again shortly instead of spinning.
    if (noHost && !Wait(kNoHostRetryMs)) return End::kStopCalled;
  }
}

}  // namespace quorv
