// Parts of quorvctl that the end-to-end tests cannot pin down: the read-back
// after programming must name the first byte that differs; watch must tell a
// port plugged in again from one that stayed, however quickly it came back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli/port_watcher.h"
#include "firmware/firmware_verify.h"
#include "firmware/flash_programming.h"
#include "link/link_startup.h"
#include "sim/sim_device.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "ui/step_texts.h"

namespace quorv {
namespace {

// The sample firmware programmed into a simulated probe in virtual time.
struct ProgrammedProbe {
  ProgrammedProbe() {
    link.clock = &clock;
    link.opener = device.Opener();
  }
  VirtualClock clock;
  SimLoader loader;
  SimDevice device{loader, clock};
  LoaderLink link;
  test::RecordingUi ui;
};

TEST(FirmwareVerifyTest, NamesTheFirstDifferingAddress) {
  const std::filesystem::path image = test::SimulatorPath().parent_path() / "QVXPQ3FW.105";
  struct Case {
    const char* name;
    std::vector<std::uint32_t> spoiled;  // flash bytes changed after programming
    bool includeMarker;
    std::optional<std::uint32_t> mismatch;
  };
  const Case cases[] = {
      {"intact", {}, true, std::nullopt},
      {"first data byte", {0x1040004}, true, 0x1040004},
      {"two bytes, the lower one reported", {0x1040200, 0x1040100}, true, 0x1040100},
      {"marker word", {0x1040002}, true, 0x1040002},
      // While programming the marker is not written yet: it must not count.
      {"marker word, marker left out", {0x1040002}, false, std::nullopt},
      {"first data byte, marker left out", {0x1040004}, false, 0x1040004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammedProbe probe;
    ASSERT_EQ(LinkOpenDevice(probe.link, "sim", 115200), kOk);
    ProgressMemory progress;
    StepTexts texts(probe.ui, progress);
    ASSERT_EQ(ProgramFirmwareFile(probe.link, texts, image), kOk);
    for (std::uint32_t at : c.spoiled) {
      SimFlash& flash = probe.loader.state().flash;
      flash.Set(at, static_cast<std::uint8_t>(flash.At(at) ^ 0x10));
    }
    const auto load = LoadFirmwareImage(image);
    ASSERT_TRUE(load) << load.error.Describe();
    VerifyOptions options;
    options.includeMarker = c.includeMarker;
    const VerifyResult result = VerifyFirmware(probe.link, *load.image, options);
    EXPECT_EQ(result.status, kOk);
    ASSERT_EQ(result.mismatch.has_value(), c.mismatch.has_value());
    if (c.mismatch) {
      // The address, and the bytes from there on as the image has them and as found.
      EXPECT_EQ(result.mismatch->address, *c.mismatch);
      ASSERT_FALSE(result.mismatch->expected.empty());
      EXPECT_EQ(result.mismatch->found.size(), result.mismatch->expected.size());
      EXPECT_EQ(result.mismatch->found[0], result.mismatch->expected[0] ^ 0x10);
    }
    if (!c.mismatch) {
      // The sample's data, and the marker when asked for.
      EXPECT_EQ(result.bytesCompared, 16384u + (c.includeMarker ? 4u : 0u));
    }
  }
}

// Looks of watch at its ports, each a set of (path, identity number) present;
// what each look hands out to run.
TEST(PortWatcherTest, HandsOutEachPortOncePerPlugIn) {
  using cli::PortIdentity;
  struct Look {
    std::map<std::string, std::uint64_t> present;  // path: inode of what it leads to
    std::vector<std::string> ready;
    std::vector<std::string> done;  // runs that end after this look
  };
  const Look looks[] = {
      {{{"a", 1}}, {}, {}},                  // just appeared: not settled yet
      {{{"a", 1}, {"b", 2}}, {"a"}, {"a"}},  // a settled and run
      {{{"a", 1}, {"b", 2}}, {"b"}, {}},     // a stays: not again
      {{{"a", 1}, {"b", 3}}, {}, {}},        // b replugged while its run goes on
      {{{"a", 1}, {"b", 3}}, {}, {"b"}},     // ... waits for that run to end
      {{{"a", 1}, {"b", 3}}, {"b"}, {"b"}},  // ... then runs again
      {{{"b", 3}}, {}, {}},                  // a unplugged
      {{{"a", 1}, {"b", 3}}, {}, {}},        // a back with the same identity: new all the same
      {{{"a", 1}, {"b", 3}}, {"a"}, {}},
  };
  cli::PortWatcher watcher({});
  int i = 0;
  for (const Look& look : looks) {
    SCOPED_TRACE(i++);
    std::map<std::string, PortIdentity> present;
    for (const auto& [path, inode] : look.present) present[path].targetInode = inode;
    EXPECT_EQ(watcher.Take(present), look.ready);
    for (const std::string& port : look.done) watcher.Done(port);
  }
}

// A symbolic link removed and made again at once, to the same device, is a
// port plugged in again.
TEST(PortWatcherTest, ALinkMadeAgainIsAnotherPort) {
  test::TempDir dir;
  const std::filesystem::path link = dir.path() / "ttyQ0";
  std::filesystem::create_symlink("/dev/null", link);
  const auto first = cli::LookForPorts({(dir.path() / "tty*").string()});
  std::filesystem::remove(link);
  std::filesystem::create_symlink("/dev/null", link);
  const auto again = cli::LookForPorts({(dir.path() / "tty*").string()});
  ASSERT_EQ(first.count(link.string()), 1u);
  ASSERT_EQ(again.count(link.string()), 1u);
  EXPECT_FALSE(first.at(link.string()) == again.at(link.string()));
  EXPECT_TRUE(cli::LookForPorts({link.string()}).at(link.string()) == again.at(link.string()));
  EXPECT_EQ(cli::LookForPorts({(dir.path() / "missing").string()}).size(), 0u);
}

// What a pattern matches beside the serial ports is left alone, and said
// once for each time it appears, not at every look.
TEST(PortWatcherTest, IgnoresWhatCannotBeASerialPort) {
  test::TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::filesystem::create_symlink(ptsname(master), dir.path() / "ttyQ-pty");
  std::filesystem::create_directory(dir.path() / "ttyQ-folder");
  dir.Write("ttyQ-file", "x");
  ASSERT_EQ(mkfifo((dir.path() / "ttyQ-fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir.path() / "ttyQ-null");

  std::vector<std::string> ignored;
  cli::PortWatcher watcher({(dir.path() / "ttyQ*").string()},
                           [&](const std::string& why) { ignored.push_back(why); });
  EXPECT_TRUE(watcher.Look().empty());  // not settled yet
  const std::vector<std::string> ready{(dir.path() / "ttyQ-pty").string()};
  EXPECT_EQ(watcher.Look(), ready);
  EXPECT_TRUE(watcher.Look().empty());
  const auto at = [&](const char* name, const char* why) {
    return (dir.path() / name).string() + ": " + why;
  };
  EXPECT_EQ(ignored, (std::vector<std::string>{
                         at("ttyQ-fifo", "a FIFO"),
                         at("ttyQ-file", "a regular file"),
                         at("ttyQ-folder", "a directory"),
                         at("ttyQ-null", "a character device that is not a terminal"),
                     }));
  // Taken away and put back: said again.
  std::filesystem::remove(dir.path() / "ttyQ-file");
  watcher.Look();
  dir.Write("ttyQ-file", "x");
  ignored.clear();
  watcher.Look();
  EXPECT_EQ(ignored, std::vector<std::string>{at("ttyQ-file", "a regular file")});
  close(master);
}

}  // namespace
}  // namespace quorv
