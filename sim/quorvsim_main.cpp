// quorvsim: a simulated probe loader on a pseudo-terminal, or several (one
// thread each, so that a station of many probes costs one process). Prints
// each device path on a line of its own and serves until it is stopped
// (SIGTERM or SIGINT), or until the close-after fault unplugs every probe.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorv_version.h"
#include "sim/pty_server.h"
#include "sim/sim_loader.h"

namespace {

// The servers a stop signal reaches; set before the handler is installed.
std::vector<quorv::PtyServer*>* g_servers = nullptr;

void OnStopSignal(int) {
  if (g_servers == nullptr) return;
  for (quorv::PtyServer* server : *g_servers) server->Stop();
}

// Probe `index` (0 for the first) of a station: the first takes the given
// serial number and paths as they are, the others the serial number with
// its last three characters replaced by their number (002, 003, ...) and the
// paths followed by "-2", "-3", ...
std::string NthSerial(const std::string& serial, int index) {
  if (index == 0) return serial;
  char number[8];
  std::snprintf(number, sizeof number, "%03d", (index + 1) % 1000);
  return serial.substr(0, serial.size() - 3) + number;
}

std::string NthPath(const std::string& path, int index) {
  if (path.empty() || index == 0) return path;
  return path + "-" + std::to_string(index + 1);
}

// One simulated probe: its loader, its pseudo-terminal, its files.
struct Probe {
  std::string statePath;
  std::string linkPath;
  std::unique_ptr<quorv::SimLoader> loader;
  std::unique_ptr<quorv::PtyServer> server;
  quorv::PtyServer::End end = quorv::PtyServer::End::kStopCalled;
};

// CLI11's own integer conversion, the one every numeric option goes through:
// "0x1040000" or "17039360".
std::optional<std::uint32_t> ToU32(const std::string& text) {
  std::uint32_t value = 0;
  if (!CLI::detail::lexical_cast(text, value)) return std::nullopt;
  return value;
}

std::string NumberCheck(const std::string& text) {
  return ToU32(text) ? std::string() : "not a number up to 4294967295";
}

// "FIRST-LAST" as a pair, or nothing when it is not two numbers in order.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ToRange(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto first = ToU32(text.substr(0, dash));
  const auto last = ToU32(text.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return std::pair{*first, *last};
}

std::string RangeCheck(const std::string& text) {
  if (text.find('-') == std::string::npos) {
    return "expected FIRST-LAST, such as 0x1080000-0x10803FF";
  }
  return ToRange(text) ? std::string() : "expected FIRST-LAST with FIRST <= LAST";
}

}  // namespace

// An unforeseen failure (no memory, an option table that CLI11 refuses)
// ends the simulator with its reason and status 1, not with an abort that
// leaves the test that started it guessing.
int main(int argc, char** argv) try {
  CLI::App app{
      "Simulated probe loader on a pseudo-terminal. The first line of output is the "
      "device to open."};
  app.set_version_flag("--version", quorv::VersionLine("quorvsim"), "print the version and exit");
  quorv::SimConfig config;
  std::string serial;
  std::string statePath;
  std::string linkPath;
  bool stateSync = false;
  bool pace = false;
  std::uint32_t eraseFail = 0;
  std::string programFail;
  int programmedMismatch = -1, erasedMismatch = -1;
  int deviceType = quorv::kSimIspLsiType;
  std::uint32_t grantSpeed = 0;
  std::uint16_t loaderVersion = 0;

  auto speedCheck = [](const std::string& text) -> std::string {
    const auto speed = ToU32(text);
    return speed && quorv::IsLinkSpeed(*speed)
               ? std::string()
               : "the speed must be 9600, 19200, 38400, 57600 or 115200";
  };

  app.add_option("--listen-speed", config.listenSpeed, "line speed the loader listens at first")
      ->check(speedCheck)
      ->capture_default_str();
  app.add_option("--grant-speed", grantSpeed,
                 "speed named in every speed reply instead of the wanted one");
  app.add_option("--serial", serial, "serial number, 8 or 10 characters (default 12345678)")
      ->check([](const std::string& s) {
        return quorv::IsValidSimSerial(s) ? std::string()
                                          : "the serial number needs 8 or 10 characters";
      });
  app.add_option("--loader-version", loaderVersion, "loader version word (default 102)");
  app.add_option("--state", statePath, "state file: loaded at start when present, saved at exit");
  app.add_flag("--state-sync", stateSync,
               "also save the state after every command that changes it");
  app.add_option("--link", linkPath, "make a symbolic link to the device at this path");
  app.add_option("--seed", config.seed, "seed of the fault rates")->capture_default_str();
  app.add_flag("--pace", pace,
               "send at the line speed in real time and take the loader's time per command");
  int probes = 1;
  app.add_option("--probes", probes,
                 "serve this many probes, each on its own device with its own state; the "
                 "second and later take the serial number with its last three characters "
                 "replaced by their number (002, ...), and the --state and --link paths "
                 "followed by -2, -3, ...")
      ->check(CLI::Range(1, 256));

  quorv::SimFaults& f = config.faults;
  // The help and the manual page say the ranges in words, not in the parser's notation.
  auto rate = CLI::Range(0.0, 1.0).description("");
  app.add_option("--corrupt-reply", f.corruptReplyNth,
                 "corrupt the checksum of the Nth command reply");
  app.add_option("--corrupt-rate", f.corruptReplyRate,
                 "corrupt command replies at this rate (0 to 1)")
      ->check(rate);
  app.add_option("--drop-reply", f.dropReplyNth, "send no reply to the Nth command");
  app.add_option("--drop-rate", f.dropReplyRate, "drop command replies at this rate (0 to 1)")
      ->check(rate);
  app.add_option("--wrong-length", f.wrongLengthNth, "wrong length field in the Nth command reply");
  app.add_option("--wrong-length-rate", f.wrongLengthRate,
                 "wrong length fields at this rate (0 to 1)")
      ->check(rate);
  app.add_option("--noise", f.noiseBytes, "random bytes before every reply frame");
  app.add_flag("--identify-16", f.identify16, "answer identify with 16 bytes");
  app.add_option("--query-busy", f.queryBusy,
                 "answer the first N state queries with 'r' (-1: every one)");
  app.add_option("--erase-fail", eraseFail, "erasing this sector reports a failure")
      ->check(NumberCheck);
  app.add_option("--program-fail", programFail,
                 "programming any byte in FIRST-LAST reports a failure")
      ->check(RangeCheck);
  std::string programIgnore;
  app.add_option("--program-ignore", programIgnore,
                 "programming any byte in FIRST-LAST reports success and writes nothing")
      ->check(RangeCheck);
  app.add_flag("--erase-ignored", f.eraseIgnored, "erasing reports success and erases nothing");
  app.add_option("--max-program", f.maxProgramBytes,
                 "program commands with more data bytes than this report status 4 and "
                 "write nothing (default: no limit)");
  app.add_flag("--start-silent", f.startSilent, "start the firmware without replying");
  app.add_option("--device-type", deviceType, "EPLD device type reported, 0 to 255 (default 19)")
      ->check(CLI::Range(0, 255).description(""));
  app.add_option("--programmed-mismatch", programmedMismatch,
                 "the programmed-state reading of this fuse row (0 to 133) differs")
      ->check(CLI::Range(0, 133).description(""));
  app.add_option("--erased-mismatch", erasedMismatch,
                 "the erased-state reading of this fuse row (0 to 133) differs")
      ->check(CLI::Range(0, 133).description(""));
  app.add_option("--delay", f.delayMs, "milliseconds before every command reply");
  app.add_option("--close-after", f.closeAfter, "close the line after replying to N commands");
  std::vector<std::string> holdTexts;
  std::string holdFile;
  app.add_option("--hold", holdTexts,
                 "hold the reply that brings EVENT[:N] about until the hold file is removed "
                 "(EVENT: input, ping, speed, garbled, command, or a command's name or code)")
      ->check([](const std::string& text) {
        return quorv::ParseReplyHold(text) ? std::string() : "expected EVENT or EVENT:N";
      });
  app.add_option("--hold-file", holdFile,
                 "file written while a reply is held; removing it lets the reply go")
      ->needs(app.get_option("--hold"));
  app.get_option("--hold")->needs(app.get_option("--hold-file"));
  CLI11_PARSE(app, argc, argv);

  if (grantSpeed != 0) config.grantSpeed = grantSpeed;
  if (app.count("--erase-fail")) f.eraseFailSector = eraseFail;
  if (!programFail.empty()) f.programFailRange = ToRange(programFail);
  if (!programIgnore.empty()) f.programIgnoreRange = ToRange(programIgnore);
  f.deviceType = static_cast<std::uint8_t>(deviceType);
  if (programmedMismatch >= 0)
    f.programmedMismatchRow = static_cast<std::size_t>(programmedMismatch);
  if (erasedMismatch >= 0) f.erasedMismatchRow = static_cast<std::size_t>(erasedMismatch);

  // Paced bytes go out in ticks of a millisecond: the default 50 us of timer
  // slack on every wait would make each tick, and so the line, late.
  if (pace) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  std::vector<Probe> station(static_cast<std::size_t>(probes));
  for (std::size_t i = 0; i < station.size(); ++i) {
    Probe& probe = station[i];
    const int index = static_cast<int>(i);
    probe.statePath = NthPath(statePath, index);
    probe.linkPath = NthPath(linkPath, index);
    quorv::SimState state;
    if (!probe.statePath.empty() && std::filesystem::exists(probe.statePath)) {
      if (std::string error = quorv::LoadSimState(probe.statePath, state); !error.empty()) {
        std::cerr << "quorvsim: " << error << "\n";
        return 1;
      }
    }
    if (!serial.empty()) {
      state.serialNumber = NthSerial(serial, index);
    } else if (index != 0) {
      state.serialNumber = NthSerial(state.serialNumber, index);
    }
    if (app.count("--loader-version")) state.loaderVersion = loaderVersion;
    probe.loader = std::make_unique<quorv::SimLoader>(config, std::move(state));
    probe.server = std::make_unique<quorv::PtyServer>(*probe.loader);
    probe.server->pace = pace;
    for (const std::string& text : holdTexts) {
      probe.server->holds.push_back(*quorv::ParseReplyHold(text));
    }
    probe.server->holdFile = holdFile;
  }

  auto save = [](const Probe& probe) {
    if (probe.statePath.empty()) return true;
    if (std::string error = quorv::SaveSimState(probe.loader->state(), probe.statePath);
        !error.empty()) {
      std::cerr << "quorvsim: " << error << "\n";
      return false;
    }
    return true;
  };
  for (Probe& probe : station) {
    if (stateSync) probe.server->onStateChanged = [&save, &probe]() { save(probe); };
    if (!probe.server->Open()) {
      std::cerr << "quorvsim: " << probe.server->error() << "\n";
      return 1;
    }
    if (!probe.linkPath.empty()) {
      std::error_code error;
      if (std::filesystem::is_symlink(probe.linkPath, error)) {
        std::filesystem::remove(probe.linkPath, error);
      }
      std::filesystem::create_symlink(probe.server->devicePath(), probe.linkPath, error);
      if (error) {
        std::cerr << "quorvsim: cannot link " << probe.linkPath << ": " << error.message() << "\n";
        return 1;
      }
    }
  }

  std::vector<quorv::PtyServer*> servers;
  servers.reserve(station.size());
  for (Probe& probe : station) servers.push_back(probe.server.get());
  g_servers = &servers;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  for (const Probe& probe : station) std::cout << probe.server->devicePath() << "\n";
  std::cout << std::flush;

  // The first probe is served on this thread, every other one on its own.
  auto serve = [](Probe& probe) {
    probe.end = probe.server->Serve();
    // The line closes before anything else, as when a cable is pulled.
    probe.server->Close();
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < station.size(); ++i)
    threads.emplace_back(serve, std::ref(station[i]));
  serve(station[0]);
  // One probe unplugged by its fault does not stop the others; a signal stops all.
  for (std::thread& thread : threads) thread.join();
  g_servers = nullptr;

  bool ok = true;
  for (const Probe& probe : station) {
    ok = save(probe) && ok;
    if (!probe.linkPath.empty()) {
      std::error_code error;
      std::filesystem::remove(probe.linkPath, error);
    }
    if (probe.end == quorv::PtyServer::End::kFailed) {
      std::cerr << "quorvsim: " << probe.server->error() << "\n";
      ok = false;
    }
  }
  return ok ? 0 : 1;
} catch (const std::exception& e) {
  std::cerr << "quorvsim: " << e.what() << "\n";
  return 1;
}
