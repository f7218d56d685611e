#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "cli/text_output.h"
#include "firmware/packed_writes.h"
#include "quorv_version.h"

namespace quorv::cli {
namespace {

constexpr const char* kDescription =
    "quorvctl talks to the boot loader of Quorvex probes over a serial line: it identifies\n"
    "a probe, brings its firmware and logic to the newest images, erases it, and writes its\n"
    "network setup. Several probes can be handled at once.\n";

// The help's ports, examples and folders as this system names them; the
// texts below hold {NAME} where they differ.
#ifdef _WIN32
constexpr const char* kPortForms = "COM port (COM3, COM12, \\\\.\\COM3)";
constexpr const char* kImagesDefault = "the folder of quorvctl.exe";
const std::pair<const char*, const char*> kSystemTexts[] = {
    {"{PORT}", "COM3"},
    {"{PORT2}", "COM4"},
    {"{IMAGES}",
     "  Without --images DIR (or the environment variable QUORV_IMAGES), images are\n"
     "  taken from the folder that holds quorvctl.exe, where the installer and the\n"
     "  ZIP archive put them."},
    {"{WATCH_PORTS}",
     "-p PORT names the ports to watch, also as a\n"
     "name's start and '*', such as COM1* (COM1 and COM10 to COM19); without -p\n"
     "(and QUORV_PORT), every COM port that the system lists."},
    {"{WATCH_EXAMPLE}", "quorvctl -p COM1* watch info"},
};
#else
constexpr const char* kPortForms =
    "device path (/dev/ttyUSB0, a pseudo-terminal, COM3, \\\\.\\COM3)";
constexpr const char* kImagesDefault =
    "the program's own directory, else ../share/quorvaccess/images";
const std::pair<const char*, const char*> kSystemTexts[] = {
    {"{PORT}", "/dev/ttyUSB0"},
    {"{PORT2}", "/dev/ttyUSB1"},
    {"{IMAGES}",
     "  Without --images DIR (or the environment variable QUORV_IMAGES), images are\n"
     "  taken from the program's own directory when it holds any, else from the\n"
     "  installed folder ../share/quorvaccess/images beside the program's directory."},
    {"{WATCH_PORTS}",
     "-p PORT names the ports to watch, also as glob patterns such as\n"
     "'/dev/ttyUSB*' (quoted, so that the shell leaves them); without -p (and\n"
     "QUORV_PORT), the ports of USB serial adapters: /dev/ttyUSB* and /dev/ttyACM*."},
    {"{WATCH_EXAMPLE}", "quorvctl -p '/dev/serial/by-path/*' watch info"},
};
#endif

std::string ForThisSystem(std::string text) {
  for (const auto& [name, value] : kSystemTexts) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, std::string_view(name).size(), value);
      at += std::string_view(value).size();
    }
  }
  return text;
}

// Every command's help ends with this, as the global options are listed only once.
constexpr const char* kGlobalReminder = R"(
Global options, before or after the command: -p PORT, -s BPS, --images DIR,
--attempts N, --report FILE, --trace, --json, -q ('quorvctl --help' tells more).)";

constexpr const char* kInfoFooter = R"(
Connects at -s BPS (default 115200) with up to --attempts tries, identifies the
probe and shows its loader, firmware and logic versions, serial number and MAC
address beside the newest images in --images. With several -p PORT, all probes
are identified at once.)";

constexpr const char* kStartFooter = R"(
Needs -p PORT. The loader hands over to the firmware in flash; the probe then no
longer answers the loader's commands until it is reset.)";

constexpr const char* kWatchFooter = R"(
Usage: quorvctl [OPTIONS] watch info|update|verify|erase [COMMAND OPTIONS]

Waits for serial ports to appear and runs the command on each new probe as soon
as its port appears (and its loader answers within --attempts), several probes
at once. {WATCH_PORTS}
The ports are looked at twice a second. A port that stays plugged in runs once;
unplugged and plugged in again, it runs again. A port that goes away while its
probe is at work fails that run.

Each probe gets one line on stdout, "PORT: ok: serial ..., firmware ..., logic
..." or "PORT: failed: ...", with the running count; with --json one report line
(the --report line) per probe instead. --report FILE gets one line per probe.
Ctrl-C (or SIGTERM) ends the watch: probes at work stop as an update does (see
'quorvctl --help', exit status 128+N then); "watch ended: N probes, N ok, N
failed" follows. Ended between probes, the exit status is the highest of the
probes' statuses, 0 when every probe passed. erase needs --yes or --dry-run.

Examples:
  quorvctl --report station.jsonl watch update
  {WATCH_EXAMPLE})";

constexpr const char* kPortsFooter = R"(
Needs no probe. Use a path from this list with -p PORT.)";

constexpr const char* kFooter = R"(
Global options may stand before or after the command. 'quorvctl COMMAND --help'
tells more about each command.

Images:
{IMAGES}
  --images DIR, or else QUORV_IMAGES, names the one directory to use instead.

Environment:
  QUORV_PORT    ports to use when no -p is given, separated by commas
  QUORV_SPEED   the line speed when no -s is given
  QUORV_IMAGES  the image directory when no --images is given
  QUORV_REPORT  the report file when no --report is given
  An option on the command line wins; an empty variable counts as unset.

Exit status:
  0  success
  2  usage error (also: erase refused without --yes, an IP address refused, a
     port given twice, a report file that cannot be opened or a FIFO that no
     program reads)
  3  could not connect, or no probe answered
  4  an operation on the probe failed
  5  a bad image or input file
  6  the port cannot be opened (missing, in use, or permission denied)
  7  all went well on the probe, but some output could not be written
  With several ports, the highest status of them.
  128+N  ended by signal N (2 SIGINT, 15 SIGTERM, 1 SIGHUP): the first signal
     lets each port finish the step that must not be cut (an EPLD erase,
     program and verify, then leaving ISP mode) or stop at its next safe
     point (firmware: before the marker); a signal that comes before an
     action's first erase (while connecting, say) leaves the probe as it was.
     A second signal ends at once.
     A watch ended by a signal between probes exits with the probes' status.

Examples:
  quorvctl -p {PORT} info
  quorvctl -p {PORT} -p {PORT2} update --verify
  quorvctl --report station.jsonl watch update
  quorvctl image-info QVXPQ3FW.105)";

constexpr const char* kUpdateFooter = R"(
The firmware is programmed only when the newest QVXPQ3FW.NNN image in --images
differs from the version the probe reports, the logic only when the newest
COPJED20.NNN differs from the probe's logic version; a probe whose serial number
has 10 characters and ends in 'C' gets COPJED21.NNN of that version instead.
ISP mode is always left after a logic update, and a failure to leave it fails
the update (exit status 4): the logic does not run while the EPLD is in ISP
mode. The probe is identified again at the end.

--firmware FILE and --logic FILE take a file's version from a three-digit
extension (.105 is release 1.05) and apply the same rule; a file without such an
extension is always programmed (logic then carries the signature of version 000).

The images needed are checked completely before anything on the probe changes:
a bad file, or no image at all for a part (also for a blank probe: no image is
never up to date), ends the command with exit status 5 and the probe untouched.

--packed[=BYTES] sends firmware records that follow each other in the flash as
one program command of up to BYTES (default 1024), never across a sector, instead
of one command per record, whatever their lengths: the command is padded to
whole words once, at its end. The marker is still written last. The first such
command is read back: when the loader refuses it or it reads back wrong, a line
says so and the run goes on one command per record.

--only firmware (or logic) leaves the other part as it is and needs no image for
it. --start tells the loader to start the firmware after a successful update,
as 'quorvctl start' does; after a failure it is not sent.

Restore: update --firmware and --logic with the files of 'quorvctl backup'. --dry-run connects, identifies, reads and checks the images and tells what
would be programmed, from which file and why, and changes nothing on the probe.)";

constexpr const char* kEraseFooter = R"(
The EPLD is erased first (ISP mode is always left afterwards), then every flash
sector, also when an EPLD step failed. The probe keeps only its boot loader.
Without --yes the command asks on a terminal, and refuses with exit status 2
when its input is not a terminal.)";

constexpr const char* kNetconfigFooter = R"(
The setup block holds the MAC address (made from the probe's serial number), the
IP address, the subnet mask and the default gateway; it is written and read back.
An IP address that is not a dotted quad a.b.c.d of numbers 0..255, or that is
255.255.255.255, is refused with exit status 2 before the probe is touched; so is
a mask or gateway that is neither a dotted quad nor 255.255.255.255.
The addresses shown are the ones written (1..2.3 is written as 1.0.2.3).

Writing the block erases the setup sector 0x1008000 and also the last firmware
sector 0x10C0000; a line on stderr says so first. When the firmware image of the
version the probe reports (the newest image when it reports none) has data in
that sector, the command refuses with exit status 2 and changes nothing; with
--force it writes the block all the same, and the firmware must be programmed
again afterwards: with update --firmware FILE, FILE a copy of the image under a
name without a version (such a file is always programmed).)";

constexpr const char* kReadMemoryFooter = R"(
ADDRESS and LENGTH are decimal, or hexadecimal with 0x in front:
  quorvctl -p {PORT} read-memory 0x1008000 104
  quorvctl -p {PORT} read-memory 0x1040000 0xC0000 -o firmware.bin)";

constexpr const char* kVerifyFooter = R"(
Compares the probe with the newest QVXPQ3FW.NNN and COPJED20.NNN (COPJED21.NNN
for a probe whose serial number has 10 characters and ends in 'C') in --images,
or with --firmware FILE and --logic FILE, and changes nothing on it. Firmware:
every byte the image holds is read back, then the marker word 0x1040000 that
makes the loader start it. Logic: ISP mode is entered, every fuse row is read in
both states, the signature is read and compared with the one of the image's
version (000 for a file without a version in its name), and ISP mode is left.

Each image "matches" or "differs"; a difference names its place: the address
with the bytes expected and found, or the fuse row and fuse, or the signature.
Exit status 0 when everything matches, 4 when something differs or could not
be read, 5 for a missing or bad image. --only firmware (or logic) compares one.

Examples:
  quorvctl -p /dev/ttyUSB0 verify
  quorvctl -p /dev/ttyUSB0 verify --firmware backup.srec --logic backup.jed)";

constexpr const char* kBackupFooter = R"(
Reads the probe into files that 'quorvctl update' writes back, changing nothing
on the probe. --firmware FILE: the whole firmware area 0x1040000..0x10FFFFF as
S-records: an S0 header naming the serial number and the time (UTC), S3 records
of 32 bytes for every line that is not erased, and no marker word (an update
writes it last). --logic FILE: the EPLD's 134 fuse rows, read in ISP mode (left
again always), as a JEDEC fuse map with its fuse count (QF), fuse checksum (C)
and the signature (U). At 115200 bit/s the firmware area takes about 80 s.

An existing file is kept and the command refuses with exit status 2 unless
--force; a file is written beside its name and renamed into place, so a failed
backup never leaves half a file.

Restore is an update with the backup's files. The update writes the signature
of the version in the logic file's name: give the file the probe's logic
version as its extension (backup.105 for 1.05), as the backup's output says.
  quorvctl -p /dev/ttyUSB0 backup --firmware probe.srec --logic probe.105
  quorvctl -p /dev/ttyUSB0 update --firmware probe.srec --logic probe.105)";

constexpr const char* kImageInfoFooter = R"(
Tells S-records from JEDEC fuse maps by their contents. For S-records: the records,
the data bytes, the address ranges, whether every record lies in the firmware
sectors (0x1040000..0x10FFFFF) and leaves the marker word 0x1040000..0x1040003
free. For JEDEC files: the 134 fuse rows of 240 fuses after the line *L00000.
A file that the update would refuse, or that does not fit, names its first bad
line and ends with exit status 5. No probe is needed.)";

const std::vector<std::string> kCommands = {"ports",      "info",  "update",    "verify",
                                            "backup",     "erase", "netconfig", "read-memory",
                                            "image-info", "start", "watch"};

// Options whose value is the next argument, for finding the command word.
const std::set<std::string> kOptionsWithValue = {
    "-p",   "--port", "-s",        "--speed", "--images", "--attempts", "--firmware", "--logic",
    "--ip", "--mask", "--gateway", "-o",      "--output", "--only",     "--report"};

// Where the first word that is neither an option nor an option's value
// stands; argc when there is none.
int FindCommandIndex(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") return i + 1;
    if (arg.size() > 1 && arg[0] == '-') {
      if (kOptionsWithValue.count(arg) != 0) ++i;
      continue;
    }
    return i;
  }
  return argc;
}

std::string FindCommandWord(int argc, char** argv) {
  const int i = FindCommandIndex(argc, argv);
  return i < argc ? argv[i] : "";
}

// Optimal string alignment distance: typos, dropped, doubled and swapped letters.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// --packed's BYTES: a decimal number from 4 up to what one request frame carries.
std::size_t ParsePackedBytes(const std::string& text) {
  constexpr std::size_t kMinPackedBytes = 4;
  const bool digits =
      !text.empty() && text.size() <= 9 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t bytes = digits ? std::stoul(text) : 0;
  if (bytes < kMinPackedBytes || bytes > kMaxPackedBytes) {
    throw CLI::ValidationError("--packed takes a number of bytes from " +
                               std::to_string(kMinPackedBytes) + " to " +
                               std::to_string(kMaxPackedBytes) + ", not '" + text + "'");
  }
  return bytes;
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.add_option("-p,--port", global.ports,
                 std::string(kPortForms) +
                     ", or a port on a "
                     "serial server: rfc2217://HOST:PORT (telnet with COM-PORT control) or "
                     "tcp://HOST:PORT (raw); may be given several times for info, update, verify "
                     "and erase, which then run on all ports at once (default: $QUORV_PORT, ports "
                     "separated by commas, else the one USB serial adapter plugged in)")
      ->type_name("PORT")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("-s,--speed", global.speed,
                 "line speed in bit/s: 9600, 19200, 38400, 57600 or 115200; for a tcp:// port "
                 "the speed the server's line is fixed at: the probe must already listen at it, "
                 "as no speed change can be asked for")
      ->type_name("BPS")
      ->check(CLI::IsMember({9600, 19200, 38400, 57600, 115200}))
      ->default_str("115200")
      ->envname("QUORV_SPEED");
  app.add_option("--images", global.images,
                 std::string("where image files are found (default: $QUORV_IMAGES, else ") +
                     kImagesDefault + "; see Images below)")
      ->type_name("DIR")
      ->envname("QUORV_IMAGES");
  app.add_option("--attempts", global.attempts, "connect attempts (default 10)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000));
  app.add_option("--report", global.report,
                 "append one JSON line per probe to FILE ('-': stdout, not with --json), written "
                 "to disk after each probe; several quorvctl may share one file; a FIFO "
                 "needs its reader running, else the run is refused")
      ->type_name("FILE")
      ->envname("QUORV_REPORT");
  app.add_flag("--trace", global.trace,
               "every frame sent and received, as hex with direction and milliseconds, on stderr");
  app.add_flag("--json", global.json, "one JSON document on stdout instead of text");
  app.add_flag("-q,--quiet", global.quiet, "no progress display");
}

CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& footer) {
  CLI::App* command = app.add_subcommand(name, description);
  command->footer(ForThisSystem(footer) + "\n" + kGlobalReminder);
  command->fallthrough();  // global options after the command
  command->group("Commands");
  return command;
}

void AddCommands(CLI::App& app, Invocation& inv) {
  AddCommand(app, "ports", "list the serial ports of this machine: path and description",
             kPortsFooter);
  AddCommand(app, "info",
             "connect and identify: versions, serial number, MAC address and the newest images",
             kInfoFooter);

  CLI::App* update =
      AddCommand(app, "update", "bring firmware and logic to the newest images where they differ",
                 kUpdateFooter);
  update
      ->add_option("--firmware", inv.update.firmwareFile,
                   "use this S-record file instead of the newest firmware image")
      ->type_name("FILE");
  update
      ->add_option("--logic", inv.update.logicFile,
                   "use this JEDEC file instead of the newest logic image")
      ->type_name("FILE");
  update->add_flag("--verify", inv.update.verify,
                   "after programming, read back every programmed record and compare");
  update
      ->add_option("--only", inv.update.only,
                   "update only the firmware or only the logic; the other needs no image")
      ->type_name("firmware|logic")
      ->check(CLI::IsMember({"firmware", "logic"}));
  update->add_flag("--dry-run", inv.update.dryRun,
                   "connect, identify, read and check the images and tell what would be "
                   "programmed and why; change nothing on the probe");
  // A callback of its own, as CLI11's range check would only say "Value abc not in range".
  update
      ->add_option_function<std::string>(
          "--packed",
          [&inv](const std::string& text) { inv.update.packedBytes = ParsePackedBytes(text); },
          "send firmware records that follow each other as one program command of "
          "up to BYTES (default 1024, at most 1488); falls back to one command per "
          "record when the loader does not take them")
      ->expected(0, 1)
      ->default_str(std::to_string(kDefaultPackedBytes))
      ->option_text("[=BYTES]");
  update->add_flag("--start", inv.update.start,
                   "after a successful update, tell the loader to start the firmware (as "
                   "'quorvctl start'); not after a failure");

  CLI::App* verify =
      AddCommand(app, "verify", "compare firmware and logic with the newest images; change nothing",
                 kVerifyFooter);
  verify
      ->add_option("--firmware", inv.verify.firmwareFile,
                   "compare with this S-record file instead of the newest firmware image")
      ->type_name("FILE");
  verify
      ->add_option("--logic", inv.verify.logicFile,
                   "compare with this JEDEC file instead of the newest logic image")
      ->type_name("FILE");
  verify->add_option("--only", inv.verify.only, "compare only the firmware or only the logic")
      ->type_name("firmware|logic")
      ->check(CLI::IsMember({"firmware", "logic"}));

  CLI::App* backup = AddCommand(
      app, "backup", "read firmware and logic into files that update writes back", kBackupFooter);
  backup
      ->add_option("--firmware", inv.backup.firmwareFile,
                   "write the firmware area to this S-record file")
      ->type_name("FILE");
  backup
      ->add_option("--logic", inv.backup.logicFile, "write the EPLD's fuse map to this JEDEC file")
      ->type_name("FILE");
  backup->add_flag("--force", inv.backup.force, "overwrite files that exist");

  CLI::App* erase = AddCommand(app, "erase", "erase the EPLD and all flash sectors", kEraseFooter);
  erase->add_flag("-y,--yes", inv.erase.yes, "do not ask for confirmation");
  erase->add_flag("--dry-run", inv.erase.dryRun,
                  "connect, identify and tell what would be erased; erase nothing "
                  "(needs no --yes)");

  CLI::App* netconfig =
      AddCommand(app, "netconfig", "write the network setup block and verify it", kNetconfigFooter);
  netconfig->add_option("--ip", inv.netconfig.ip, "the probe's IP address")
      ->type_name("A.B.C.D")
      ->required();
  netconfig->add_option("--mask", inv.netconfig.mask, "subnet mask (default 255.255.255.0)")
      ->type_name("A.B.C.D");
  netconfig
      ->add_option("--gateway", inv.netconfig.gateway, "default gateway (default 255.255.255.255)")
      ->type_name("A.B.C.D");
  netconfig->add_flag("--dry-run", inv.netconfig.dryRun,
                      "connect, identify and tell what would be written; write nothing");
  netconfig->add_flag("--force", inv.netconfig.force,
                      "write also when it erases data of the probe's firmware (sector 0x10C0000)");

  CLI::App* readMemory =
      AddCommand(app, "read-memory", "dump probe memory: hex on stdout, or raw bytes to a file",
                 kReadMemoryFooter);
  readMemory->add_option("ADDRESS", inv.readMemory.address, "first address")
      ->type_name("")
      ->required();
  readMemory->add_option("LENGTH", inv.readMemory.length, "number of bytes")
      ->type_name("")
      ->required();
  readMemory->add_option("-o,--output", inv.readMemory.output, "write the raw bytes to FILE")
      ->type_name("FILE");

  CLI::App* imageInfo = AddCommand(
      app, "image-info", "check an S-record or JEDEC image file without a probe", kImageInfoFooter);
  imageInfo->add_option("FILE", inv.imageInfo.file, "the image file")->type_name("")->required();

  AddCommand(app, "start", "tell the loader to start the firmware", kStartFooter);
  AddCommand(app, "watch",
             "wait for probes to be plugged in and run info, update, verify or erase on each",
             kWatchFooter);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", Printable(message).c_str());
  return 2;
}

}  // namespace

const std::vector<std::string>& CommandNames() {
  return kCommands;
}

std::string SuggestCommand(const std::string& word) {
  std::string best;
  std::size_t bestDistance = 3;  // farther than two edits is no typo
  for (const std::string& command : kCommands) {
    // A leading part of a long name ("read", "image") counts as near.
    if (word.size() >= 3 && command.compare(0, word.size(), word) == 0) return command;
    const std::size_t distance = EditDistance(word, command);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = command;
    }
  }
  return best;
}

int ParseCommandLine(int argc, char** argv, Invocation& inv) {
  CLI::App app(kDescription, "quorvctl");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
  app.footer(ForThisSystem(kFooter));
  app.require_subcommand(1);
  app.set_version_flag("--version", quorv::VersionLine("quorvctl"), "print the version and exit");
  AddGlobalOptions(app, inv.global);
  AddCommands(app, inv);

  // `watch COMMAND ...` parses as `COMMAND ...`; `watch` alone or with
  // --help is the watch command's own.
  std::vector<char*> args(argv, argv + argc);
  bool watch = false;
  if (const int at = FindCommandIndex(argc, argv); at < argc && std::string(argv[at]) == "watch") {
    std::vector<char*> rest = args;
    rest.erase(rest.begin() + at);
    if (!FindCommandWord(static_cast<int>(rest.size()), rest.data()).empty()) {
      args = std::move(rest);
      watch = true;
    }
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  const std::string word = FindCommandWord(argc, argv);
  if (!word.empty() && std::find(kCommands.begin(), kCommands.end(), word) == kCommands.end()) {
    const std::string suggestion = SuggestCommand(word);
    if (!suggestion.empty()) {
      return UsageError("unknown command '" + word + "'; did you mean '" + suggestion + "'?");
    }
    return UsageError("unknown command '" + word + "'; 'quorvctl --help' lists the commands");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    if (message == "A subcommand is required") message = "a command is required";
    const std::string help = word.empty() ? "quorvctl --help" : "quorvctl " + word + " --help";
    return UsageError(message + "; '" + help + "' tells more");
  }

  inv.command = app.get_subcommands().front()->get_name();
  inv.global.command = inv.command;
  inv.watch = watch;
  if (inv.command == "watch") {
    return UsageError(
        "watch needs the command to run on each probe: info, update, verify or erase");
  }
  // Report lines between the lines of a JSON document would make neither
  // JSON nor JSON Lines of stdout.
  if (inv.global.report == "-" && inv.global.json) {
    return UsageError(
        "--report - (or QUORV_REPORT=-) and --json both write to stdout: give --report a file, or "
        "leave out --json");
  }
  return -1;
}

}  // namespace quorv::cli
