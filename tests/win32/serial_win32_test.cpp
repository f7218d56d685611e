// The Windows serial backend against a fake handle layer (settings,
// time-outs, calls and failures), and against the system itself for the
// open failures that need no serial hardware.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/link_startup.h"
#include "link/port.h"
#include "link/port_catalogue.h"
#include "link/win32_api.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/fake_comm.h"

namespace quorv::test {
namespace {

std::unique_ptr<SerialDevice> Open(FakeComm& fake, const std::string& path,
                                   PortOpenFailure& failure) {
  return OpenWin32Device(fake.Api(), path, failure);
}

// A driver's settings that differ from the loader's line format everywhere.
DCB DriverSettings(DWORD flagsWord) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 115200;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.XonLim = 11;
  dcb.XoffLim = 22;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = '\n';
  SetDcbFlagsWord(dcb, flagsWord);
  return dcb;
}

TEST(Win32SerialOpen, OpensExclusivelyAndSetsQueuesAndTimeouts) {
  FakeComm fake;
  fake.state = DriverSettings(0);
  PortOpenFailure failure;
  const auto device = Open(fake, "\\\\.\\COM3", failure);
  ASSERT_NE(device, nullptr) << failure.detail;

  EXPECT_EQ(fake.openedPath, "\\\\.\\COM3");
  EXPECT_EQ(fake.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(fake.shareMode, 0u);
  EXPECT_EQ(fake.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(fake.flags, 0u);  // no overlapped I/O
  EXPECT_FALSE(fake.securityGiven);
  EXPECT_FALSE(fake.templateGiven);

  EXPECT_EQ(fake.inQueue, 1500u);
  EXPECT_EQ(fake.outQueue, 4500u);

  EXPECT_EQ(fake.timeouts.ReadIntervalTimeout, 100u);
  EXPECT_EQ(fake.timeouts.ReadTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(fake.timeouts.ReadTotalTimeoutConstant, 100u);
  EXPECT_EQ(fake.timeouts.WriteTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(fake.timeouts.WriteTotalTimeoutConstant, 100u);

  const std::vector<std::string> order = {"CreateFileA",  "SetupComm",    "GetCommProperties",
                                          "GetCommState", "SetCommState", "SetCommTimeouts"};
  EXPECT_EQ(fake.calls, order);
}

TEST(Win32SerialOpen, SetsTheLineFormatAndKeepsTheDriversOtherSettings) {
  struct Case {
    DWORD driverWord;
    DWORD expectedWord;
  };
  const Case cases[] = {
      {0x00000000, 0x00004001},  // everything off: binary and abort-on-error come on
      {0xFFFFFFFF, 0xFFFFC0C1},  // everything on: flow control, DTR, RTS, replacement go off
      {0x00001091, 0x00004081},  // a usual driver: DTR and RTS enabled, TX continues on XOFF
      {0x00003F3E, 0x00004001},  // exactly the bits that the format clears
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "driver word 0x" << c.driverWord);
    FakeComm fake;
    fake.state = DriverSettings(c.driverWord);
    const DCB driver = fake.state;
    PortOpenFailure failure;
    ASSERT_NE(Open(fake, "COM1", failure), nullptr) << failure.detail;
    const DCB& set = fake.state;

    EXPECT_EQ(DcbFlagsWord(set), c.expectedWord);
    // The same word seen through the named fields, so that the word's place is checked too.
    EXPECT_EQ(set.fBinary, 1u);
    EXPECT_EQ(set.fParity, 0u);
    EXPECT_EQ(set.fOutxCtsFlow, 0u);
    EXPECT_EQ(set.fOutxDsrFlow, 0u);
    EXPECT_EQ(set.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(set.fOutX, 0u);
    EXPECT_EQ(set.fInX, 0u);
    EXPECT_EQ(set.fErrorChar, 0u);
    EXPECT_EQ(set.fNull, 0u);
    EXPECT_EQ(set.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(set.fAbortOnError, 1u);
    EXPECT_EQ(set.fDsrSensitivity, driver.fDsrSensitivity);
    EXPECT_EQ(set.fTXContinueOnXoff, driver.fTXContinueOnXoff);

    EXPECT_EQ(set.BaudRate, 9600u);
    EXPECT_EQ(set.ByteSize, 8);
    EXPECT_EQ(set.Parity, NOPARITY);
    EXPECT_EQ(set.StopBits, ONESTOPBIT);
    EXPECT_EQ(set.DCBlength, driver.DCBlength);
    EXPECT_EQ(set.XonLim, driver.XonLim);
    EXPECT_EQ(set.XoffLim, driver.XoffLim);
    EXPECT_EQ(set.XonChar, driver.XonChar);
    EXPECT_EQ(set.XoffChar, driver.XoffChar);
    EXPECT_EQ(set.ErrorChar, driver.ErrorChar);
    EXPECT_EQ(set.EofChar, driver.EofChar);
    EXPECT_EQ(set.EvtChar, driver.EvtChar);
  }
}

TEST(Win32SerialOpen, AFailedConfigurationStepClosesTheHandle) {
  struct Case {
    const char* call;
    DWORD error;
    PortOpenError kind;
  };
  const Case cases[] = {
      {"SetupComm", ERROR_GEN_FAILURE, PortOpenError::kConfigFailed},
      {"SetupComm", ERROR_INVALID_FUNCTION, PortOpenError::kNotSerial},  // not a COM device
      {"SetupComm", ERROR_INVALID_HANDLE, PortOpenError::kNotSerial},
      {"GetCommProperties", ERROR_GEN_FAILURE, PortOpenError::kConfigFailed},
      {"GetCommState", ERROR_GEN_FAILURE, PortOpenError::kConfigFailed},
      {"SetCommState", ERROR_INVALID_PARAMETER, PortOpenError::kConfigFailed},
      {"SetCommTimeouts", ERROR_GEN_FAILURE, PortOpenError::kConfigFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " fails with " << c.error);
    FakeComm fake;
    fake.failingCall = c.call;
    fake.failingError = c.error;
    PortOpenFailure failure;
    EXPECT_EQ(Open(fake, "\\\\.\\COM2", failure), nullptr);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.detail.rfind(std::string(c.call) + ": ", 0), 0u) << failure.detail;
    EXPECT_GT(failure.detail.size(), std::string(c.call).size() + 2) << "no system text";
    EXPECT_EQ(fake.Count("CloseHandle"), 1);
    EXPECT_EQ(fake.calls.back(), "CloseHandle");
  }
}

TEST(Win32SerialOpen, CreateFileErrorsTellWhyAndLeaveNothingOpen) {
  struct Case {
    const char* path;
    DWORD error;
    PortOpenError kind;
  };
  const Case cases[] = {
      {"\\\\.\\COM7", ERROR_FILE_NOT_FOUND, PortOpenError::kNotFound},
      {"\\\\.\\COM7", ERROR_PATH_NOT_FOUND, PortOpenError::kNotFound},
      // Another program holding a COM port shows as access denied.
      {"\\\\.\\COM7", ERROR_ACCESS_DENIED, PortOpenError::kInUse},
      {"com12", ERROR_ACCESS_DENIED, PortOpenError::kInUse},
      {"C:\\devices\\probe", ERROR_ACCESS_DENIED, PortOpenError::kPermissionDenied},
      {"\\\\.\\COM7", ERROR_SHARING_VIOLATION, PortOpenError::kInUse},
      {"\\\\.\\COM7", ERROR_GEN_FAILURE, PortOpenError::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " error " << c.error);
    FakeComm fake;
    fake.createError = c.error;
    PortOpenFailure failure;
    EXPECT_EQ(Open(fake, c.path, failure), nullptr);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_FALSE(failure.detail.empty());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"CreateFileA"});
  }
}

TEST(Win32SerialOpen, PortNamesReachTheSystemInTheirDeviceForm) {
  // Without "\\.\" the system resolves only COM1 to COM9; every port the
  // system lists (whatever this machine has) and every COMn name must open.
  std::vector<std::string> names;
  for (const PortInfo& port : ListSerialPorts()) names.push_back(port.path);
  for (int number = 1; number <= 20; ++number) names.push_back("COM" + std::to_string(number));
  names.push_back("COM256");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FakeComm fake;
    PortOpenFailure failure;
    EXPECT_NE(Open(fake, name, failure), nullptr);
    EXPECT_EQ(fake.openedPath, "\\\\.\\" + name);
  }
  // The index of COM1 to COM19, as stored by the dialog.
  for (int index = 0; index < 19; ++index) {
    EXPECT_EQ(DevicePathForIndex(index), "\\\\.\\COM" + std::to_string(index + 1));
  }
  struct Case {
    const char* given;
    const char* opened;
  };
  const Case unchanged[] = {
      {"\\\\.\\COM12", "\\\\.\\COM12"}, {"COMX", "COMX"}, {"C:\\ports\\COM3", "C:\\ports\\COM3"}};
  for (const Case& c : unchanged) {
    FakeComm fake;
    PortOpenFailure failure;
    Open(fake, c.given, failure);
    EXPECT_EQ(fake.openedPath, c.opened);
  }
}

// The generic port operations on a Win32 device in virtual time.
struct Win32Port : testing::Test {
  VirtualClock clock{5000};
  FakeComm fake;
  LoaderLink link;

  void SetUp() override {
    fake.clock = &clock;
    fake.state = DriverSettings(0x00001091);
    link.clock = &clock;
    link.opener = [this](const std::string& path, PortOpenFailure& failure) {
      return OpenWin32Device(fake.Api(), path, failure);
    };
    ASSERT_EQ(PortOpen(link, "\\\\.\\COM1"), kOk);
    fake.calls.clear();
  }
};

TEST_F(Win32Port, SpeedChangeTouchesOnlyTheSpeed) {
  const DCB before = fake.state;
  ASSERT_EQ(PortSetSpeed(link, 115200), kOk);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"GetCommState", "SetCommState"}));
  EXPECT_EQ(fake.state.BaudRate, 115200u);
  DCB expected = before;
  expected.BaudRate = 115200;
  EXPECT_EQ(std::memcmp(&fake.state, &expected, sizeof expected), 0);

  fake.failingCall = "SetCommState";
  EXPECT_EQ(PortSetSpeed(link, 57600), kPortOpenFailed);
  EXPECT_EQ(link.speed, 115200u);
  fake.failingCall = "GetCommState";
  EXPECT_EQ(PortSetSpeed(link, 57600), kPortOpenFailed);
}

TEST_F(Win32Port, PurgeDiscardsInputOnly) {
  EXPECT_EQ(PortPurge(link), kOk);
  EXPECT_EQ(fake.purges, std::vector<DWORD>{PURGE_RXCLEAR});
}

TEST_F(Win32Port, ALineErrorIsClearedAndTheWaitGoesOn) {
  using Read = FakeComm::Read;
  fake.reads = {Read{true, {}}, Read{false, {}}, Read{true, {}}, Read{false, 0x5A}};
  std::uint8_t byte = 0;
  EXPECT_EQ(PortReadByte(link, byte, 1000), kOk);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(fake.Count("ReadFile"), 4);
  // Once before every retry, once to ask what else is waiting.
  EXPECT_EQ(fake.Count("ClearCommError"), 4);
}

// After the first byte, what the driver holds comes in one ReadFile and is
// served from the buffer; a purge drops what is still buffered. An error
// found while asking what is waiting fails the next attempt instead.
TEST_F(Win32Port, WaitingBytesComeInOneReadAndAPurgeDropsThem) {
  fake.reads = {FakeComm::Read{false, 1}};
  fake.queued = {2, 3, 4};
  std::uint8_t byte = 0;
  for (std::uint8_t expected : {1, 2}) {
    ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
    EXPECT_EQ(byte, expected);
  }
  EXPECT_EQ(fake.Count("ReadFile"), 2);
  EXPECT_EQ(PortPurge(link), kOk);
  fake.reads = {FakeComm::Read{false, 9}};
  ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
  EXPECT_EQ(byte, 9);

  fake.reads = {FakeComm::Read{false, 1}, FakeComm::Read{false, 5}};
  fake.queueErrors = CE_FRAME;
  fake.calls.clear();
  ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
  EXPECT_EQ(byte, 1);
  ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);  // the error cleared, the wait goes on
  EXPECT_EQ(fake.Count("ClearCommError"), 3);      // the query, the clearing, the query
}

// With the rest of a frame announced, the read after its first byte asks
// for all of it at once, under time-outs that end it at a gap between bytes
// or after twice the bytes' line time; what it got is served, and a frame
// whose rest came short goes on with ordinary attempts.
TEST_F(Win32Port, TheRestOfADueFrameComesInOneRead) {
  ASSERT_EQ(PortSetSpeed(link, 115200), kOk);
  std::uint8_t byte = 0;
  auto readsInOrder = [&](std::initializer_list<int> bytes) {
    for (int expected : bytes) {
      ASSERT_EQ(PortReadByte(link, byte, 1000), kOk);
      EXPECT_EQ(byte, expected);
    }
  };
  PortExpect(link, 6);
  fake.reads = {FakeComm::Read{false, 1}};
  fake.arriving = {2, 3, 4, 5, 6};
  readsInOrder({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(fake.readCounts, std::vector<DWORD>{5});
  EXPECT_EQ(fake.timeouts.ReadIntervalTimeout, 100u);
  EXPECT_EQ(fake.timeouts.ReadTotalTimeoutMultiplier, 1u);  // 2 x 87 us, rounded up
  EXPECT_EQ(fake.timeouts.ReadTotalTimeoutConstant, 100u);

  // Two of five came before the gap: they are served, then the wait goes on.
  PortExpect(link, 6);
  fake.readCounts.clear();
  fake.reads = {FakeComm::Read{false, 7}, FakeComm::Read{false, 10}};
  fake.arriving = {8, 9};
  readsInOrder({7, 8, 9});
  PortExpect(link, 3);
  fake.arriving = {11, 12};
  readsInOrder({10, 11, 12});
  EXPECT_EQ(fake.readCounts, (std::vector<DWORD>{5, 2}));

  // Nothing announced: only what is queued is taken, under the usual time-outs.
  PortExpect(link, 0);
  fake.readCounts.clear();
  fake.reads = {FakeComm::Read{false, 13}};
  fake.queued = {14, 15};
  readsInOrder({13, 14, 15});
  EXPECT_EQ(fake.readCounts, std::vector<DWORD>{2});
  const COMMTIMEOUTS usual = {100, 10, 100, 10, 100};
  EXPECT_EQ(std::memcmp(&fake.timeouts, &usual, sizeof usual), 0);
}

TEST_F(Win32Port, AnErrorStateThatCannotBeClearedFailsTheRead) {
  fake.reads = {FakeComm::Read{true, {}}};
  fake.failingCall = "ClearCommError";
  std::uint8_t byte = 0;
  EXPECT_EQ(PortReadByte(link, byte, 1000), kPortFailed);
  EXPECT_EQ(fake.Count("ReadFile"), 1);
}

// The last attempt waits only until the limit is exceeded, under a read
// time-out of its own; the next whole attempt has the usual ones again.
TEST_F(Win32Port, ASilentLineTimesOutWhenTheLimitIsExceeded) {
  std::uint8_t byte = 0;
  const std::uint32_t start = clock.TickMs();
  EXPECT_EQ(PortReadByte(link, byte, 200), kPortTimeout);
  EXPECT_EQ(clock.TickMs() - start, 110u + 201u);  // the first attempt, then 201 ms
  EXPECT_EQ(fake.Count("SetCommTimeouts"), 1);
  EXPECT_EQ(fake.timeouts.ReadTotalTimeoutConstant, 91u);
  EXPECT_EQ(fake.timeouts.ReadTotalTimeoutMultiplier, 0u);

  fake.reads = {FakeComm::Read{false, 0x5A}};
  ASSERT_EQ(PortReadByte(link, byte, 200), kOk);
  EXPECT_EQ(fake.Count("SetCommTimeouts"), 2);
  const COMMTIMEOUTS usual = {100, 10, 100, 10, 100};
  EXPECT_EQ(std::memcmp(&fake.timeouts, &usual, sizeof usual), 0);
}

TEST_F(Win32Port, WritesAreWholeOrFailAndClearTheErrorState) {
  struct Case {
    const char* name;
    const char* failingCall;
    std::size_t shortBy;
    StatusCode status;
    int clears;
  };
  const Case cases[] = {
      {"complete", "", 0, kOk, 0},
      {"short", "", 1, kPortWriteFailed, 1},
      {"failed", "WriteFile", 0, kPortWriteFailed, 1},
  };
  const std::uint8_t frame[] = {0x10, 0x02, 0x00, 0x01, 0x01, 0x10, 0x03, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.calls.clear();
    fake.failingCall = c.failingCall;
    fake.shortWriteBy = c.shortBy;
    EXPECT_EQ(PortWrite(link, frame, sizeof frame), c.status);
    EXPECT_EQ(fake.Count("WriteFile"), 1);
    EXPECT_EQ(fake.Count("ClearCommError"), c.clears);
  }
  EXPECT_EQ(fake.writes.front(), std::vector<std::uint8_t>(frame, frame + sizeof frame));
}

TEST_F(Win32Port, CloseReleasesTheHandleOnce) {
  PortClose(link);
  PortClose(link);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"CloseHandle"});
}

// The system's own answers, under Windows or Wine.
TEST(Win32SerialSystem, AMissingPortIsNotFound) {
  PortOpenFailure failure;
  EXPECT_EQ(OpenSystemDevice(ComDevicePath(249), failure), nullptr);
  EXPECT_EQ(failure.kind, PortOpenError::kNotFound);
  EXPECT_FALSE(failure.detail.empty());
}

TEST(Win32SerialSystem, AnOrdinaryFileIsRefusedAndLeftClosed) {
  TempDir dir;
  const std::string path = dir.Write("not-a-port", "x").string();
  PortOpenFailure failure;
  EXPECT_EQ(OpenSystemDevice(path, failure), nullptr);
  EXPECT_EQ(failure.kind, PortOpenError::kNotSerial) << failure.detail;
  // Had the handle stayed open, this exclusive open would be refused.
  const HANDLE again = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

TEST(Win32SystemClock, RunsOnTheSystemsMillisecondTick) {
  Clock& clock = SystemClock();
  const DWORD before = GetTickCount();
  const std::uint32_t tick = clock.TickMs();
  EXPECT_LE(tick - before, 16u);  // one step of the tick at most
  clock.SleepMs(50);
  EXPECT_GE(GetTickCount() - tick, 50u);  // never shorter than asked, by the same tick
}

}  // namespace
}  // namespace quorv::test
