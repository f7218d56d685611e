// The termios backend: one open tty in raw 8N1 without flow control, held
// exclusively, read through a buffer: once poll() says input is there, one
// read takes all the driver holds. When the port logic knows more bytes are
// due (the rest of a frame), an attempt first lets their line time pass, so
// that a frame costs a wake-up or two instead of one per byte.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "link/held_ttys.h"
#include "link/read_buffer.h"
#include "link/serial_device.h"

namespace quorv {
namespace {

// Longest wait of one read attempt; with the read itself it stays within 110 ms.
constexpr std::uint32_t kAttemptWaitMs = 100;

bool SpeedConstant(std::uint32_t bitsPerSecond, speed_t& out) {
  struct Entry {
    std::uint32_t bps;
    speed_t code;
  };
  static constexpr Entry kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
      {460800, B460800},
#endif
#ifdef B921600
      {921600, B921600},
#endif
  };
  for (const Entry& e : kSpeeds) {
    if (e.bps == bitsPerSecond) {
      out = e.code;
      return true;
    }
  }
  return false;
}

// Raw 8N1: receiver on, modem-status lines ignored, no hardware or software
// flow control, no translation of any byte. Parity and framing errors and
// breaks are not marked in the data (that would double every 0xFF): such a
// byte reads as NUL, and the frame checksum rejects it.
void MakeLoaderLineFormat(termios& tio) {
  cfmakeraw(&tio);
  tio.c_iflag &= ~tcflag_t{IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK | IGNPAR};
  tio.c_oflag &= ~tcflag_t{OPOST};
  tio.c_lflag &= ~tcflag_t{ECHO | ECHONL | ICANON | ISIG | IEXTEN};
  tio.c_cflag &= ~tcflag_t{CSIZE | PARENB | CSTOPB | CRTSCTS};
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

PortOpenError OpenErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return PortOpenError::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return PortOpenError::kPermissionDenied;
    case EBUSY:
      return PortOpenError::kInUse;
    default:
      return PortOpenError::kOther;
  }
}

#ifdef TIOCGEXCL
// Whether a process other than this one has the character device `rdev`
// open. Only a privileged user gets here with the exclusive flag set, and
// only such a user can read every process's descriptor table.
bool OtherProcessHolds(dev_t rdev) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;  // cannot tell: treat the flag as real
  const std::string self = std::to_string(getpid());
  bool held = false;
  while (!held) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fdEntry = readdir(fds)) {
      struct stat st {};
      if (fdEntry->d_name[0] == '.') continue;
      if (stat((fdDir + "/" + fdEntry->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == rdev) {
        held = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return held;
}
#endif

// What opening changed of the driver's own settings, so that closing can put
// it back: the next program, or the next run's trace, finds the device as it
// was before this one.
struct LatencyChange {
  std::string note;       // what was found and done, for the trace
  bool flagSet = false;   // the low-latency flag was set here
  std::string timerFile;  // the latency timer written here, and its old value
  int timerBefore = -1;
};

#ifdef __linux__
// The number in a sysfs attribute file; -1 when it cannot be read.
int ReadNumberFile(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[16] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  return got > 0 ? atoi(text) : -1;
}

// Asks the driver to pass received bytes on at once instead of holding them
// for a while: the serial driver's low-latency flag, and on a USB adapter
// that has one, its latency timer at 1 ms (its default holds up to 16 ms,
// which every exchange of an update would wait). A device without either
// (a pseudo-terminal, a plain UART), or a timer the user may not write,
// keeps its settings: nothing here is needed for a correct exchange.
LatencyChange AskForLowLatency(int fd, const std::string& path) {
  LatencyChange change;
  // The timer is read first: on some adapters setting the flag moves it too.
  std::string timer;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) {
    const std::string full(resolved);
    timer = "/sys/class/tty/" + full.substr(full.rfind('/') + 1) + "/device/latency_timer";
  }
  const int timerBefore = timer.empty() ? -1 : ReadNumberFile(timer);

  std::string& note = change.note;
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) != 0) {
    note = "low-latency flag not offered";
  } else if ((info.flags & static_cast<int>(ASYNC_LOW_LATENCY)) != 0) {
    note = "low-latency flag already set";
  } else {
    info.flags |= static_cast<int>(ASYNC_LOW_LATENCY);
    change.flagSet = ioctl(fd, TIOCSSERIAL, &info) == 0;
    note = change.flagSet ? "low-latency flag set" : "low-latency flag refused";
  }
  if (timerBefore < 0) {
    note += ", no latency timer";
    return change;
  }
  const int timerFd = open(timer.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = timerFd >= 0 && write(timerFd, "1", 1) == 1;
  if (timerFd >= 0) close(timerFd);
  if (!written) {
    note += ", latency timer " + std::to_string(timerBefore) + " ms (not writable)";
    return change;
  }
  change.timerFile = timer;
  change.timerBefore = timerBefore;
  note += ", latency timer " + std::to_string(timerBefore) + " ms -> " +
          std::to_string(ReadNumberFile(timer)) + " ms";
  return change;
}

// Puts back what AskForLowLatency changed: the flag first, as clearing it
// may move the timer on its own.
void RestoreLatency(int fd, const LatencyChange& change) {
  serial_struct info{};
  if (change.flagSet && ioctl(fd, TIOCGSERIAL, &info) == 0) {
    info.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
    ioctl(fd, TIOCSSERIAL, &info);
  }
  if (change.timerFile.empty()) return;
  const std::string value = std::to_string(change.timerBefore);
  const int timerFd = open(change.timerFile.c_str(), O_WRONLY | O_CLOEXEC);
  if (timerFd < 0) return;
  (void)!write(timerFd, value.data(), value.size());
  close(timerFd);
}
#endif

bool DeviceGoneErrno(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

class PosixSerialDevice final : public SerialDevice {
 public:
  PosixSerialDevice(int fd, const termios& before, LatencyChange latency)
      : fd_(fd), before_(before), latency_(std::move(latency)) {
    RememberHeldTty(fd_, before_, latency_.flagSet);
  }
  ~PosixSerialDevice() override {
    // The tty goes back as it was found (a console left raw at 9600 is
    // unusable), once what is still queued has gone out at the loader's speed.
    WaitForOutput();
    tcsetattr(fd_, TCSANOW, &before_);
#ifdef __linux__
    RestoreLatency(fd_, latency_);
#endif
    // A pseudo-terminal outlives its slave's last close; leave it reopenable.
    ioctl(fd_, TIOCNXCL);
    ForgetHeldTty(fd_);
    close(fd_);
  }
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  StatusCode SetSpeed(std::uint32_t bitsPerSecond) override {
    speed_t code;
    if (!SpeedConstant(bitsPerSecond, code)) return kPortOpenFailed;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return kPortOpenFailed;
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0) return kPortOpenFailed;
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return kPortOpenFailed;
    // tcsetattr succeeds when any part of the change was taken: read it back.
    termios check{};
    if (tcgetattr(fd_, &check) != 0) return kPortOpenFailed;
    if (cfgetospeed(&check) != code || cfgetispeed(&check) != code) return kPortOpenFailed;
    speed_ = bitsPerSecond;
    return kOk;
  }

  // What this process already took from the driver goes with the driver's queue.
  void PurgeInput() override {
    buffer_.Clear();
    due_ = 0;
    tcflush(fd_, TCIFLUSH);
  }

  void ExpectBytes(std::size_t count) override {
    due_ = count;
  }

  ReadAttempt ReadOne(std::uint8_t& byte) override {
    return ReadOneWithin(byte, kAttemptWaitMs);
  }

  ReadAttempt ReadOneWithin(std::uint8_t& byte, std::uint32_t waitMs) override {
    if (buffer_.Take(byte)) return ReadAttempt::kByte;
    if (gone_) return ReadAttempt::kGone;
    std::uint32_t wait = std::min<std::uint32_t>(waitMs, kAttemptWaitMs);
    if (due_ > 1) wait = LetDueBytesArrive(wait);
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait));
    if (ready < 0) return errno == EINTR ? ReadAttempt::kNoByte : MarkGone();
    if (ready == 0) return ReadAttempt::kNoByte;
    if (p.revents & POLLIN) {
      // Input still buffered after a hang-up is delivered before the end shows.
      const ReadAttempt attempt = Fill();
      if (attempt == ReadAttempt::kByte) buffer_.Take(byte);
      return attempt;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return MarkGone();
    return ReadAttempt::kNoByte;
  }

  bool ClearError() override {
    return !gone_;
  }

  std::string OpenNote() const override {
    return latency_.note;
  }

  StatusCode Write(const std::uint8_t* bytes, std::size_t count) override {
    if (gone_) return kPortWriteFailed;
    // The whole block may take 10 ms per byte plus 100 ms, like the loader's
    // own write time-out; after that the write counts as failed.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(10 * count + 100);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t put = write(fd_, bytes + done, count - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (DeviceGoneErrno(errno)) gone_ = true;
        return kPortWriteFailed;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return kPortWriteFailed;
      pollfd p{fd_, POLLOUT, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return kPortWriteFailed;
      if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
        gone_ = true;
        return kPortWriteFailed;
      }
    }
    return kOk;
  }

 private:
  // One non-blocking read of what the driver holds, into the buffer.
  ReadAttempt Fill() {
    const ssize_t got = read(fd_, buffer_.Reserve(ReadBuffer::kChunk), ReadBuffer::kChunk);
    buffer_.Commit(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got > 0) return ReadAttempt::kByte;
    if (got == 0) return MarkGone();  // end of file: the line was hung up
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadAttempt::kNoByte;
    return MarkGone();
  }

  // Sleeps while the bytes that are due and not yet in the driver's queue
  // cross the line, at most `waitMs`; returns what is left of that wait for
  // the poll. A line slower than its speed only costs another such round.
  std::uint32_t LetDueBytesArrive(std::uint32_t waitMs) {
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) return waitMs;
    const std::uint64_t sleepUs =
        std::min<std::uint64_t>(DueBytesWaitUs(due_, static_cast<std::size_t>(queued), speed_),
                                std::uint64_t{waitMs} * 1000);
    if (sleepUs == 0) return waitMs;
    const timespec pause{0, static_cast<long>(sleepUs * 1000)};
    nanosleep(&pause, nullptr);  // a signal ends it early: the poll then waits the rest
    return waitMs - static_cast<std::uint32_t>(sleepUs / 1000);
  }

  ReadAttempt MarkGone() {
    gone_ = true;
    return ReadAttempt::kGone;
  }

  // Waits until the driver has sent its queue, at most as long as a write of
  // it may take: a line that does not drain is not waited for.
  void WaitForOutput() {
    int queued = 0;
    if (gone_ || ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(10 * queued + 100);
    while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline) {
      usleep(1000);
    }
  }

  int fd_;
  termios before_;         // the settings before the open, put back at the close
  LatencyChange latency_;  // what the open changed of the driver's settings
  bool gone_ = false;
  std::uint32_t speed_ = 9600;  // the line's speed, for the time due bytes take
  std::size_t due_ = 0;         // bytes the port logic knows are on their way
  ReadBuffer buffer_;
};

std::unique_ptr<SerialDevice> Fail(int fd, PortOpenFailure& failure, PortOpenError kind,
                                   const std::string& detail) {
  if (fd >= 0) close(fd);
  failure = {kind, detail};
  return nullptr;
}

// A failure after this process marked the tty exclusive: the mark goes
// first, and settings already changed go back to `before`.
std::unique_ptr<SerialDevice> FailHeld(int fd, PortOpenFailure& failure, PortOpenError kind,
                                       const std::string& detail, const termios* before = nullptr) {
  if (before != nullptr) tcsetattr(fd, TCSANOW, before);
  ioctl(fd, TIOCNXCL);
  return Fail(fd, failure, kind, detail);
}

std::string ErrnoText(const char* step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

}  // namespace

std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& path, PortOpenFailure& failure) {
  // Non-blocking, so that neither the open nor a read waits for carrier.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(-1, failure, OpenErrorFromErrno(errno), ErrnoText("open", errno));
  if (!isatty(fd)) {
    // A serial port's node whose UART is missing (ttyS2 and ttyS3 on most
    // PCs) answers every request with EIO.
    if (errno == EIO) return Fail(fd, failure, PortOpenError::kNoHardware, "");
    return Fail(fd, failure, PortOpenError::kNotSerial, "not a terminal device");
  }

  // Exclusive use. The lock comes first, so that a refused open never marks
  // someone else's tty exclusive; it is also what refuses a second open by
  // a privileged user, whom TIOCEXCL does not stop.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const PortOpenError kind = error == EWOULDBLOCK ? PortOpenError::kInUse : PortOpenError::kOther;
    return Fail(fd, failure, kind, ErrnoText("lock", error));
  }
  // The exclusive flag is already set only when a privileged user opens
  // (anyone else is refused by the open itself). Set by a program that still
  // holds the tty, it is respected; left behind by one that died, it is stale
  // and the lock above is the guard.
#ifdef TIOCGEXCL
  int exclusive = 0;
  struct stat st {};
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0 && fstat(fd, &st) == 0 &&
      OtherProcessHolds(st.st_rdev)) {
    return Fail(fd, failure, PortOpenError::kInUse, "held exclusively by another program");
  }
#endif
  if (ioctl(fd, TIOCEXCL) != 0) {
    return Fail(fd, failure, PortOpenError::kConfigFailed, ErrnoText("TIOCEXCL", errno));
  }

  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    return FailHeld(fd, failure, PortOpenError::kConfigFailed, ErrnoText("tcgetattr", errno));
  }
  const termios before = tio;
  MakeLoaderLineFormat(tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    return FailHeld(fd, failure, PortOpenError::kConfigFailed, ErrnoText("tcsetattr", errno),
                    &before);
  }
  termios check{};
  if (tcgetattr(fd, &check) != 0 || (check.c_cflag & CSIZE) != CS8 ||
      (check.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0 || cfgetospeed(&check) != B9600) {
    return FailHeld(fd, failure, PortOpenError::kConfigFailed, "the driver refused raw 8N1 at 9600",
                    &before);
  }

  // DTR and RTS held inactive. Pseudo-terminals have no modem lines and say so.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    return FailHeld(fd, failure, PortOpenError::kConfigFailed, ErrnoText("TIOCMBIC", errno),
                    &before);
  }
  LatencyChange latency;
#ifdef __linux__
  latency = AskForLowLatency(fd, path);
#endif
  failure = {};
  return std::make_unique<PosixSerialDevice>(fd, before, std::move(latency));
}

void ReleaseHeldDevicesAtExit() noexcept {
  ReleaseHeldTtys();
}

}  // namespace quorv
