// The termios backend on a real pseudo-terminal pair: this side opens the
// slave as the port, the test plays the peer on the master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/link_startup.h"
#include "link/port.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using Millis = std::chrono::milliseconds;

class PtyPair : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slavePath_ = ptsname(master_);
  }
  void TearDown() override { ClosePeer(); }

  void ClosePeer() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The slave's settings, as the master sees them.
  termios PeerView() const {
    termios tio{};
    EXPECT_EQ(tcgetattr(master_, &tio), 0);
    return tio;
  }

  void PeerWrite(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::vector<std::uint8_t> PeerRead(std::size_t count) const {
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      std::uint8_t buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  static long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - since).count();
  }

  int master_ = -1;
  std::string slavePath_;
  LoaderLink link;  // system clock, system opener
};

TEST_F(PtyPair, OpensRaw8N1At9600AndEachSpeedChangeShows) {
  // A pseudo-terminal has no low-latency setting: the open goes on and says so.
  std::string note;
  link.onDeviceNote = [&](const std::string& text) { note = text; };
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  EXPECT_EQ(note, "low-latency flag not offered, no latency timer");
  const termios tio = PeerView();
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR | ICRNL | PARMRK | IGNBRK |
                           BRKINT | INPCK),
            0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));

  const std::pair<std::uint32_t, speed_t> speeds[] = {
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {9600, B9600}};
  for (const auto& [bps, code] : speeds) {
    SCOPED_TRACE(bps);
    ASSERT_EQ(PortSetSpeed(link, bps), kOk);
    const termios now = PeerView();
    EXPECT_EQ(cfgetospeed(&now), code);
    EXPECT_EQ(cfgetispeed(&now), code);
    EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));  // nothing else moved
  }
  // A speed without a standard rate is refused and the line stays as it was.
  EXPECT_EQ(PortSetSpeed(link, 12345), kPortOpenFailed);
  const termios after = PeerView();
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(link.speed, 9600u);
}

TEST_F(PtyPair, HoldsTheDeviceExclusively) {
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  LoaderLink second;
  EXPECT_EQ(PortOpen(second, slavePath_), kPortOpenFailed);
  EXPECT_EQ(second.lastOpenFailure.kind, PortOpenError::kInUse);
  EXPECT_EQ(second.handle, nullptr);

  PortClose(link);
  EXPECT_EQ(PortOpen(second, slavePath_), kOk);
}

// The exclusive flag a pseudo-terminal keeps after its last close: stale when
// its setter died, real while a program still has the device open. Only a
// privileged user can open the device with the flag set at all.
TEST_F(PtyPair, PassesOverAStaleExclusiveFlagButNotAHeldOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to open a tty marked exclusive";
  const auto exclusive = [&] {
    const int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int flag = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &flag), 0);
    close(fd);
    return flag;
  };
  // Stale: set by a descriptor that is gone.
  const int dead = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_EQ(ioctl(dead, TIOCEXCL), 0);
  close(dead);
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  // A process about to end at once gives up the flag while the port is still open.
  ReleaseHeldDevicesAtExit();
  EXPECT_EQ(exclusive(), 0);
  PortClose(link);

  // Held: another process has it open and marked.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) ioctl(fd, TIOCEXCL);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(PortOpen(link, slavePath_), kPortOpenFailed);
  EXPECT_EQ(link.lastOpenFailure.kind, PortOpenError::kInUse);
  EXPECT_EQ(exclusive(), 1) << "a refused open cleared the holder's flag";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// A tty in a user's everyday state: line editing and echo on, 19200 bit/s.
termios CookedSettings(int fd) {
  termios tio{};
  EXPECT_EQ(tcgetattr(fd, &tio), 0);
  tio.c_iflag |= ICRNL | IXON;
  tio.c_oflag |= OPOST | ONLCR;
  tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  tio.c_cc[VMIN] = 1;
  cfsetispeed(&tio, B19200);
  cfsetospeed(&tio, B19200);
  EXPECT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  EXPECT_EQ(tcgetattr(fd, &tio), 0);
  return tio;
}

void ExpectSameSettings(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// Whether the tty is still marked exclusive: anyone but root is refused its
// open then, root reads the mark.
bool MarkedExclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EBUSY;
  int flag = 0;
  ioctl(fd, TIOCGEXCL, &flag);
  close(fd);
  return flag != 0;
}

// A program may end at once while it holds a tty, or close it the usual way:
// either way the tty is left with the settings it had before the open.
TEST_F(PtyPair, LeavesTheSettingsAsTheyWereFound) {
  for (const bool endedAtOnce : {false, true}) {
    SCOPED_TRACE(endedAtOnce ? "ended at once" : "closed");
    const termios before = CookedSettings(master_);
    ASSERT_EQ(PortOpen(link, slavePath_), kOk);
    ASSERT_EQ(PortSetSpeed(link, 115200), kOk);
    if (endedAtOnce) {
      ReleaseHeldDevicesAtExit();
      EXPECT_FALSE(MarkedExclusive(slavePath_));
      ExpectSameSettings(before, PeerView());
    }
    PortClose(link);
    ExpectSameSettings(before, PeerView());
  }
}

// However many ports a run holds, a process ended at once gives back each one.
TEST(SerialOpen, EndingAtOnceReleasesEveryPortHeld) {
  constexpr int kPorts = 70;
  struct Port {
    int master = -1;
    std::string slave;
    termios before{};
    LoaderLink link;
  };
  std::vector<std::unique_ptr<Port>> ports;
  for (int i = 0; i < kPorts; ++i) {
    auto port = std::make_unique<Port>();
    port->master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(port->master, 0);
    ASSERT_EQ(grantpt(port->master), 0);
    ASSERT_EQ(unlockpt(port->master), 0);
    port->slave = ptsname(port->master);
    port->before = CookedSettings(port->master);
    ASSERT_EQ(PortOpen(port->link, port->slave), kOk) << i;
    ports.push_back(std::move(port));
  }
  ReleaseHeldDevicesAtExit();
  for (const auto& port : ports) {
    SCOPED_TRACE(port->slave);
    EXPECT_FALSE(MarkedExclusive(port->slave));
    termios after{};
    ASSERT_EQ(tcgetattr(port->master, &after), 0);
    ExpectSameSettings(port->before, after);
  }
  for (const auto& port : ports) {
    PortClose(port->link);
    close(port->master);
  }
}

TEST(SerialOpen, NamesWhyADeviceCannotBeOpened) {
  test::TempDir dir;
  const std::string plainFile = dir.Write("not-a-tty", "x").string();
  const std::pair<std::string, PortOpenError> cases[] = {
      {"/dev/quorv-no-such-device", PortOpenError::kNotFound},
      {plainFile, PortOpenError::kNotSerial},
      {"/dev/null", PortOpenError::kNotSerial},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    LoaderLink link;
    EXPECT_EQ(PortOpen(link, path), kPortOpenFailed);
    EXPECT_EQ(link.lastOpenFailure.kind, kind);
    EXPECT_FALSE(link.lastOpenFailure.detail.empty());
  }
}

TEST_F(PtyPair, EveryByteValuePassesIntactBothWays) {
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

  PeerWrite(all);
  std::vector<std::uint8_t> received;
  std::uint8_t byte = 0;
  while (received.size() < all.size() && PortReadByte(link, byte, 500) == kOk) {
    received.push_back(byte);
  }
  EXPECT_EQ(received, all);
  EXPECT_EQ(PortReadByte(link, byte, 0), kPortTimeout);  // nothing doubled or added

  ASSERT_EQ(PortWrite(link, all.data(), all.size()), kOk);
  EXPECT_EQ(PeerRead(all.size()), all);
  EXPECT_EQ(PortWrite(link, all.data(), 0), kOk);
}

TEST_F(PtyPair, AWaitingByteComesAtOnceAndASilentLineTimesOut) {
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  PeerWrite({0x5A});
  usleep(20000);  // let it reach the slave's input queue
  std::uint8_t byte = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PortReadByte(link, byte, 1000), kOk);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_LT(ElapsedMs(start), 50);

  // The limit plus one or two attempts of at most 110 ms; the upper bound is loose.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(PortReadByte(link, byte, 200), kPortTimeout);
  const long elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 200);
  EXPECT_LT(elapsed, 900);
}

// Pending input sits in the driver's queue until the first byte is taken,
// then in this process's read buffer: a purge drops it from either place.
TEST_F(PtyPair, PurgeDiscardsPendingInputQueuedOrBuffered) {
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  for (const bool firstTaken : {false, true}) {
    SCOPED_TRACE(firstTaken ? "buffered" : "queued");
    PeerWrite({1, 2, 3});
    usleep(20000);
    std::uint8_t byte = 0;
    if (firstTaken) {
      ASSERT_EQ(PortReadByte(link, byte, 500), kOk);
      EXPECT_EQ(byte, 1);
    }
    EXPECT_EQ(PortPurge(link), kOk);
    EXPECT_EQ(PortReadByte(link, byte, 0), kPortTimeout);
    PeerWrite({4});
    EXPECT_EQ(PortReadByte(link, byte, 500), kOk);
    EXPECT_EQ(byte, 4);
  }
}

// With the rest of a frame announced, reads wait for it as a whole, yet a
// frame in pieces, one trickling in, a silence and a hang-up read as before.
TEST_F(PtyPair, ADueFrameIsAwaitedWholeAndItsLimitsStillHold) {
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  ASSERT_EQ(PortSetSpeed(link, 115200), kOk);
  std::uint8_t byte = 0;
  {
    SCOPED_TRACE("in pieces");
    PortExpect(link, 8);
    PeerWrite({1, 2, 3});
    for (std::uint8_t expected : {1, 2, 3}) {
      ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
      EXPECT_EQ(byte, expected);
    }
    PortExpect(link, 5);
    PeerWrite({4, 5, 6, 7, 8});
    for (std::uint8_t expected : {4, 5, 6, 7, 8}) {
      ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
      EXPECT_EQ(byte, expected);
    }
  }
  {
    SCOPED_TRACE("trickling within the limit");
    std::thread peer([this] {
      for (std::uint8_t b = 10; b < 15; ++b) {
        PeerWrite({b});
        usleep(30000);
      }
    });
    for (std::uint8_t expected = 10; expected < 15; ++expected) {
      PortExpect(link, static_cast<std::size_t>(15 - expected));
      ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
      EXPECT_EQ(byte, expected);
    }
    peer.join();
  }
  {
    SCOPED_TRACE("silence past the limit");
    PortExpect(link, 5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PortReadByte(link, byte, 200), kPortTimeout);
    const long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 900);
  }
  {
    SCOPED_TRACE("hang-up mid-frame");
    PortExpect(link, 6);
    PeerWrite({20, 21});
    ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
    EXPECT_EQ(byte, 20);
    ClosePeer();
    ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
    EXPECT_EQ(byte, 21);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PortReadByte(link, byte, 5000), kPortFailed);
    EXPECT_LT(ElapsedMs(start), 500);
  }
}

TEST_F(PtyPair, AClosedPeerFailsPromptly) {
  ASSERT_EQ(PortOpen(link, slavePath_), kOk);
  ClosePeer();
  std::uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PortReadByte(link, byte, 5000), kPortFailed);
  EXPECT_LT(ElapsedMs(start), 500);
  const std::uint8_t bytes[] = {1, 2};
  EXPECT_EQ(PortWrite(link, bytes, sizeof bytes), kPortWriteFailed);
}

}  // namespace
}  // namespace quorv
