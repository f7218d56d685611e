/*
 * Prepares a reference once and then runs and judges one drawn schedule. PrepareSetup updates and
 * backs up a simulated probe with quorvctl, keeps the result as the expected firmware area and
 * EPLD, and checks it against the firmware image file. RunSchedule writes each probe's start
 * state, starts one simulator per probe, with faults, listen speed and hold only on the first, and
 * runs quorvctl as a child process that it cuts by signal, SIGKILL or power cut once the hold file
 * appears. It then checks the document, the report lines and the final states against the
 * command's entry and the shared invariants. A failed or cut run is followed by up to two
 * fault-free reruns from where the probe was left.
 */
#include "tests/campaign/run_schedule.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "tests/campaign/campaign_checks.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace quorv::campaign {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// quorvctl in `dir`, its stdout and stderr into files there.
class Ctl {
 public:
  // The argument vector is built before fork so that the child, in this multithreaded process,
  // makes only system calls before execv. Exit 126 marks a child that could not change directory
  // or exec.
  Ctl(const Setup& setup, const std::filesystem::path& dir, const std::vector<std::string>& args,
      const std::string& tag)
      : outFile_(dir / ("out" + tag + ".txt")), errFile_(dir / ("err" + tag + ".txt")) {
    std::vector<std::string> all{(setup.bin / "quorvctl").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(126);
    }
  }
  // Kills and reaps a child still running, so no quorvctl outlives the scope that started it.
  ~Ctl() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Ctl(const Ctl&) = delete;
  Ctl& operator=(const Ctl&) = delete;

  // The exit status (128 + N for death by signal N), or -1 while it runs.
  int Poll() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_;
  }
  int Wait() {
    while (Poll() == -1) std::this_thread::sleep_for(2ms);
    return exit_;
  }
  // Does nothing once the child is reaped, so a reused process id is never signalled.
  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }
  std::string out() const { return ReadText(outFile_); }
  std::string err() const { return ReadText(errFile_); }

 private:
  std::filesystem::path outFile_, errFile_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

// Port 0 gives QC00000000, port 12 gives QC000000012.
std::string Serial(std::size_t port) {
  return "QC0000000" + std::to_string(port);
}

// The UES is held as '0' and '1' characters, eight per character, most significant bit first: '4'
// (0x34) at index 9 writes 00110100 into ues[72..79].
void SetChar(std::string& ues, std::size_t index, char c) {
  for (std::size_t bit = 0; bit < 8; ++bit) {
    ues[index * 8 + bit] = (static_cast<unsigned char>(c) >> (7 - bit)) & 1 ? '1' : '0';
  }
}

// A blank probe is a default SimState; the others start from the reference state. The damaged case
// draws from the schedule's Draw, so a replay damages the same chunk and row.
SimState StartState(const Setup& setup, StartProbe probe, Draw& draw) {
  SimState state;
  if (probe == StartProbe::kBlank) return state;
  state = setup.current;
  if (probe == StartProbe::kOlder) {
    // Version 1.04 of both, over the same bytes and rows.
    state.flash.Set(kSimFirmwareWordAddress + 1, 0x68);
    SetChar(state.epld.ues, 9, '4');
  }
  if (probe == StartProbe::kDamaged) {
    // A firmware run cut before its marker, over a part erased; an EPLD
    // whose programming was cut: UES erased, a row erased.
    for (std::uint32_t i = 0; i < 4; ++i) state.flash.Set(kFirmwareMarkerAddress + i, 0xFF);
    // The drawn step moves the chunk in whole 4096-byte steps from 4 bytes past the area's start:
    // a draw of 2 gives kFirmwareAreaFirst + 8196.
    const std::uint32_t chunk = kFirmwareAreaFirst + 4 + draw.Between(0, 190) * 4096;
    for (std::uint32_t i = 0; i < 4096; ++i) state.flash.Set(chunk + i, 0xFF);
    state.epld.ues.assign(kSimUesChars, '1');
    state.epld.rows[draw.Below(kSimFuseRows)].assign(kSimFuseRowChars, '1');
  }
  return state;
}

std::vector<std::string> SimArgs(const std::filesystem::path& stateFile, std::size_t port,
                                 std::uint32_t speed) {
  return {"--listen-speed", std::to_string(speed), "--state", stateFile.string(), "--state-sync",
          "--serial",       Serial(port)};
}

bool HasFault(const Schedule& s, const std::string& kind) {
  for (const Fault& f : s.faults) {
    if (f.kind == kind) return true;
  }
  return false;
}

// The --report lines of the port `device`.
std::vector<nlohmann::json> ReportLines(const std::string& report, const std::string& device) {
  std::vector<nlohmann::json> lines;
  std::istringstream text(report);
  for (std::string line; std::getline(text, line);) {
    auto object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_object() && object.value("port", "") == device)
      lines.push_back(std::move(object));
  }
  return lines;
}

// Faults under which the loader acknowledges an erase or a write that it
// did not carry out.
bool LoaderLies(const Schedule& s) {
  return HasFault(s, "erase-ignored") || HasFault(s, "program-ignore");
}

// The state files outlive restarts; startSims replaces the simulators that serve them.
struct Ports {
  std::vector<std::filesystem::path> stateFiles;
  std::vector<std::unique_ptr<test::SimProcess>> sims;
};

// The run's command line: every port, the document, the report.
// A run with faults gives up connecting after three attempts (a pulled cable
// would otherwise cost ten); the run without faults keeps the default, so
// that a busy machine's slow start is not taken for a probe that cannot be
// reached.
std::vector<std::string> CtlArgs(const Ports& ports, const std::vector<std::string>& variant,
                                 const std::string& report, bool withFaults) {
  std::vector<std::string> args;
  for (const auto& sim : ports.sims) args.insert(args.end(), {"-p", sim->devicePath()});
  args.insert(args.end(), {"--json", "--report", report});
  if (withFaults) args.insert(args.end(), {"--attempts", "3"});
  args.insert(args.end(), variant.begin(), variant.end());
  return args;
}

// A reached power cut wins over the exit status. Otherwise 137 reads as killed, 130, 143 or 129 as
// stopped.
std::string Outcome(int exit, Cut cut, bool cutReached) {
  if (cutReached && cut == Cut::kPowerCut) return "cut";
  if (exit == 128 + SIGKILL) return "killed";
  if (exit == 128 + SIGINT || exit == 128 + SIGTERM || exit == 128 + SIGHUP) return "stopped";
  return exit == 0 ? "ok" : "exit " + std::to_string(exit);
}

}  // namespace

// Returns an empty string on success, or the reason setup failed.
std::string PrepareSetup(Setup& setup) {
  setup.bin = test::SimulatorPath().parent_path();
  test::TempDir dir;
  const auto stateFile = dir.path() / "reference.json";
  {
    // Scoped, so the simulator is stopped before its state file is loaded below.
    test::SimProcess sim({"--listen-speed", "115200", "--state", stateFile.string()});
    if (!sim.ok()) return sim.error();
    Ctl update(setup, dir.path(), {"-p", sim.devicePath(), "update"}, "");
    if (update.Wait() != 0) return "the reference update failed:\n" + update.err();
    // Shared so that the backup directory outlives this function's TempDir; restore schedules copy
    // from it.
    setup.backups = std::make_shared<test::TempDir>();
    Ctl backup(setup, setup.backups->path(),
               {"-p", sim.devicePath(), "backup", "--firmware", kBackupFiles[0], "--logic",
                kBackupFiles[1]},
               "");
    if (backup.Wait() != 0) return "the reference backup failed:\n" + backup.err();
  }
  if (std::string error = LoadSimState(stateFile, setup.current); !error.empty()) return error;
  setup.expected.epld = setup.current.epld;
  for (std::uint32_t a = kFirmwareAreaFirst; a < kFirmwareAreaEnd; ++a) {
    setup.expected.firmwareArea.Set(a, setup.current.flash.At(a));
  }
  // The reference is the image itself, not merely what the tool wrote.
  const auto image = LoadFirmwareImage(setup.bin / "QVXPQ3FW.105");
  if (!image) return "cannot read the firmware image beside quorvctl";
  // Rebuilds the firmware area from the image's records plus the marker, then requires the updated
  // probe to match it byte for byte.
  SimFlash fromImage;
  for (const FirmwareRecord& record : image.image->records) {
    for (std::uint32_t i = 0; i < record.length; ++i) {
      fromImage.Set(record.address + i, image.image->bytes[record.offset + i]);
    }
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    fromImage.Set(kFirmwareMarkerAddress + i, FIRMWARE_MARKER[i]);
  }
  if (!FirmwareAreaEquals(fromImage, setup.expected.firmwareArea)) {
    return "the reference update does not hold the firmware image";
  }
  // A logic word of 0 means no logic version was left.
  if (setup.current.LogicWord() == 0) return "the reference update left no logic version";
  return {};
}

ScheduleResult RunSchedule(const Setup& setup, const Schedule& s) {
  ScheduleResult result;
  const CampaignCommand& command = CampaignCommands()[s.command];
  test::TempDir dir;
  const auto held = dir.path() / "held";
  // Mixes the schedule's seed and index, so each schedule's start damage is reproduced on replay.
  Draw draw(s.seed ^ (s.index * 0x9E3779B97F4A7C15ull) ^ 0xD1B54A32D192ED03ull);

  // Restore reads backup files from its working directory, so copies of the reference backups go
  // there.
  if (std::string(command.name) == "restore") {
    for (const char* name : kBackupFiles) {
      std::filesystem::copy_file(setup.backups->path() / name, dir.path() / name);
    }
  }

  Ports ports;
  std::vector<SimState> before;
  // Each probe's start state is saved to its own file, which its simulator loads; the copy in
  // before is the baseline for the checks.
  for (std::size_t i = 0; i < s.probes.size(); ++i) {
    before.push_back(StartState(setup, s.probes[i], draw));
    before.back().serialNumber = Serial(i);
    ports.stateFiles.push_back(dir.path() / ("probe" + std::to_string(i) + ".json"));
    SaveSimState(before.back(), ports.stateFiles.back());
  }
  // With faults, port 0 alone gets the drawn speed, the faults and the hold; without faults, as
  // for the reruns, every port runs at 115200.
  const auto startSims = [&](bool withFaults) {
    ports.sims.clear();
    for (std::size_t i = 0; i < s.probes.size(); ++i) {
      auto args = SimArgs(ports.stateFiles[i], i, i == 0 && withFaults ? s.listenSpeed : 115200);
      if (i == 0 && withFaults) {
        for (const Fault& f : s.faults) args.insert(args.end(), f.options.begin(), f.options.end());
        if (s.cut != Cut::kNone) {
          args.insert(args.end(), {"--hold", "command:" + std::to_string(s.atCommand),
                                   "--hold-file", held.string()});
        }
      }
      ports.sims.push_back(std::make_unique<test::SimProcess>(args));
    }
  };
  startSims(true);
  for (const auto& sim : ports.sims) {
    // A simulator that does not start is a setup violation, and nothing runs.
    if (!sim->ok()) {
      result.violations.push_back("setup: " + sim->error());
      return result;
    }
  }

  std::vector<std::string> devices;  // as the run named them: a power cut changes the first
  for (const auto& sim : ports.sims) devices.push_back(sim->devicePath());
  // A limit of 60 s with two faults, 9600 baud and two probes gives 60 + 40 + 10 + 30 = 140 s.
  result.limitSeconds = command.limitSeconds + 20.0 * static_cast<double>(s.faults.size()) +
                        (s.listenSpeed == 9600 ? 10 : 0) + (s.probes.size() > 1 ? 30 : 0);
  RunOutput run;
  const auto started = Clock::now();
  {
    Ctl ctl(setup, dir.path(), CtlArgs(ports, s.variant, "report.jsonl", true), "");
    bool hard = false;
    // Polls every millisecond. The cut is applied once, when the hold file first exists, and the
    // file is removed afterwards.
    for (;;) {
      run.exit = ctl.Poll();
      if (run.exit != -1) break;
      std::error_code error;
      if (!result.cutReached && s.cut != Cut::kNone && std::filesystem::exists(held, error)) {
        result.cutReached = true;
        switch (s.cut) {
          case Cut::kSignal:
          case Cut::kSignalTwice:
            ctl.Signal(s.signal);
            run.stoppedBy = s.signal;
            // hard counts the run as killed for CheckNeverWorse below.
            if (s.cut == Cut::kSignalTwice) {
              // The second signal only once the first was taken, or the two merge.
              const auto until = Clock::now() + 5s;
              while (ctl.Poll() == -1 && ctl.err().find("stopping") == std::string::npos &&
                     Clock::now() < until) {
                std::this_thread::sleep_for(1ms);
              }
              ctl.Signal(s.signal);
              hard = true;
            }
            break;
          case Cut::kKill:
            ctl.Signal(SIGKILL);
            hard = true;
            break;
          case Cut::kPowerCut: {
            // The probe loses power with the reply unsent; it comes back from
            // its flash and EPLD, out of ISP mode, on a port of its own.
            kill(ports.sims[0]->pid(), SIGKILL);
            ports.sims[0]->Stop();
            SimState kept;
            LoadSimState(ports.stateFiles[0], kept);
            kept.epld.isp = false;
            SaveSimState(kept, ports.stateFiles[0]);
            break;
          }
          case Cut::kNone:
            break;
        }
        std::filesystem::remove(held, error);
      }
      // At twice the limit the run is killed and counted as a violation.
      if (Clock::now() - started > std::chrono::duration<double>(result.limitSeconds * 2)) {
        ctl.Signal(SIGKILL);
        result.violations.push_back("Bounded: still running after twice its limit; killed");
        run.exit = ctl.Wait();
        hard = true;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.killed = hard || run.exit == 128 + SIGKILL;
    run.out = ctl.out();
    run.err = ctl.err();
  }
  // A run between its limit and twice it still counts as a violation, but its results are checked
  // as usual.
  if (result.seconds > result.limitSeconds) {
    result.violations.push_back("Bounded: took " + std::to_string(result.seconds) + " s, limit " +
                                std::to_string(result.limitSeconds) + " s");
  }
  // Stopped before their state files are loaded below.
  for (auto& sim : ports.sims) sim->Stop();
  run.report = ReadText(dir.path() / "report.jsonl");
  // Unparsable stdout becomes null, so the checks see no document.
  run.document = nlohmann::json::parse(run.out, nullptr, false);
  if (run.document.is_discarded()) run.document = nullptr;
  result.outcome = Outcome(run.exit, s.cut, result.cutReached);
  // The run ended by a power cut, not by a signal.
  if (result.cutReached && s.cut == Cut::kPowerCut) run.stoppedBy = 0;

  Findings findings;
  CheckDocument(run, s.probes.size(), findings);
  std::vector<SimState> after(s.probes.size());
  // Port 0 lost its connection: the close-after fault or a reached power cut is judged like a
  // killed run for that port.
  const bool pulled = HasFault(s, "close-after") || (result.cutReached && s.cut == Cut::kPowerCut);
  for (std::size_t i = 0; i < s.probes.size(); ++i) {
    if (std::string error = LoadSimState(ports.stateFiles[i], after[i]); !error.empty()) {
      findings.push_back("setup: " + error);
      continue;
    }
    // Static, so the reference stays valid when the document has no entry for port i.
    static const nlohmann::json kNone;
    const nlohmann::json& port = run.document.is_object() && run.document["ports"].is_array() &&
                                         run.document["ports"].size() > i
                                     ? run.document["ports"][i]
                                     : kNone;
    const PortRun portRun{setup.expected,
                          before[i],
                          after[i],
                          port,
                          dir.path(),
                          s.variant,
                          port.is_object() ? port.value("exit", run.exit) : run.exit};
    // Port 0's findings go to unverifiable when the loader lied and the command reads nothing
    // back, since no run could see the difference.
    Findings& into =
        i == 0 && LoaderLies(s) && !command.readsBack(s.variant) ? result.unverifiable : findings;
    command.checkClaims(portRun, into);
    CheckNeverWorse(s, command, portRun, run.killed || (i == 0 && pulled), into);
    // The port's report line claims the same as its object in the document.
    for (const nlohmann::json& line : ReportLines(run.report, devices[i])) {
      const PortRun fromReport{
          setup.expected, before[i], after[i], line, dir.path(), s.variant, line.value("exit", -1)};
      command.checkClaims(fromReport, into);
      // The different defaults, -1 and -2, make an exit missing from both count as disagreement.
      if (port.is_object() && (line.value("exit", -1) != port.value("exit", -2) ||
                               line.value("outcome", "") != port.value("outcome", ""))) {
        findings.push_back("Truth: the report line and the document disagree on the outcome");
      }
    }
  }
  // The names with r come from the reruns, which use the tag r.
  const std::vector<std::string> allowed{
      "probe0.json", "probe1.json", "out.txt",  "err.txt",       "report.jsonl",  "probe.srec",
      "probe.105",   "outr.txt",    "errr.txt", "reportr.jsonl", kBackupFiles[0], kBackupFiles[1]};
  CheckClean(dir.path(), allowed, run, findings);

  // Recoverable: the same command without faults, from where the probe is
  // now. A run that fails only its target (a reply limit that a busy machine
  // let pass) gets one more try from where it left the probe; whatever else
  // it shows counts at once.
  if (run.exit != 0 || result.cutReached) {
    // Each attempt is judged from where the previous one left the probe.
    std::vector<SimState> from = after;
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::error_code error;
      // Clears what an earlier run may have written, so the rerun starts without it.
      std::filesystem::remove(dir.path() / "probe.srec", error);
      std::filesystem::remove(dir.path() / "probe.105", error);
      std::filesystem::remove(dir.path() / "reportr.jsonl", error);
      startSims(false);
      if (const auto failed = std::find_if(ports.sims.begin(), ports.sims.end(),
                                           [](const auto& sim) { return !sim->ok(); });
          failed != ports.sims.end()) {
        // The rig, not the tool: say so rather than blame the port.
        findings.push_back("setup: the simulator did not start again: " + (*failed)->error());
        break;
      }
      RunOutput again;
      {
        // No faults, no cut and no time cap: Wait blocks until the rerun exits.
        Ctl ctl(setup, dir.path(), CtlArgs(ports, s.variant, "reportr.jsonl", false), "r");
        again.exit = ctl.Wait();
        again.out = ctl.out();
        again.err = ctl.err();
      }
      for (auto& sim : ports.sims) sim->Stop();
      again.report = ReadText(dir.path() / "reportr.jsonl");
      again.document = nlohmann::json::parse(again.out, nullptr, false);
      if (again.document.is_discarded()) again.document = nullptr;
      Findings recovery, missed;
      CheckDocument(again, s.probes.size(), recovery);
      // Exit 6 is recorded as the port not opening again.
      if (again.exit == 6) recovery.push_back("Clean: the port did not open again");
      for (std::size_t i = 0; i < s.probes.size(); ++i) {
        SimState now;
        if (!LoadSimState(ports.stateFiles[i], now).empty()) continue;
        const nlohmann::json& port =
            again.document.is_object() ? again.document["ports"][i] : nullptr;
        const int exit = port.is_object() ? port.value("exit", again.exit) : again.exit;
        const PortRun portRun{setup.expected, from[i], now, port, dir.path(), s.variant, exit};
        command.checkClaims(portRun, recovery);
        CheckNeverWorse(s, command, portRun, false, recovery);
        // A status that is not the command's own answer is held in missed, which counts only if it
        // repeats.
        if (!command.answered(exit)) {
          missed.push_back("Recoverable: the same command without faults ended with exit " +
                           std::to_string(exit));
        }
        from[i] = now;
      }
      for (const std::string& f : recovery) findings.push_back(f + " (run again without faults)");
      // Other findings count at once; a missed answer counts only when the second attempt misses
      // it too, as "(twice)".
      if (!recovery.empty() || (!missed.empty() && attempt == 1)) {
        for (const std::string& f : missed) findings.push_back(f + " (twice)");
        result.details += "--- stderr of the run without faults:\n" + again.err;
      }
      // A clean attempt or real findings end the retries; a miss alone gets one more try.
      if (!recovery.empty() || missed.empty()) break;
    }
  }
  // The first run's output is kept only for schedules that fail, ahead of any rerun stderr already
  // gathered.
  if (!findings.empty()) {
    result.details =
        "--- stderr of the run:\n" + run.err + "--- stdout:\n" + run.out + result.details;
  }
  for (std::string& f : findings) result.violations.push_back(std::move(f));
  return result;
}

}  // namespace quorv::campaign
