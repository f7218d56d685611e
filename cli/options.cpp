#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command_spec.h"
#include "cli/near_word.h"
#include "cli/text_output.h"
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
    {"{ENV}", "%"},
    {"{STABLE_NAMES}", ""},
    {"{ENV_END}", "%"},
    {"{FIFO_REFUSED}", ""},
    {"{FIFO_READER}", ""},
    {"{STOP_KEYS}", "Ctrl+C (or Ctrl+Break)"},
    // The C runtime turns Ctrl+C into SIGINT (2) and Ctrl+Break into SIGBREAK (21).
    {"{STOP_STATUS}",
     "  130    ended by Ctrl+C (149: Ctrl+Break): the first one lets each port\n"
     "     finish the step that must not be cut (an EPLD erase, program and\n"
     "     verify, then leaving ISP mode) or stop at its next safe point\n"
     "     (firmware: before the marker); one that comes before an action's first\n"
     "     erase (while connecting, say) leaves the probe as it was. A second one\n"
     "     ends at once. A watch ended so between probes exits with the probes'\n"
     "     status. Closing the console window ends quorvctl at once, wherever it\n"
     "     is: Windows gives a program no time to reach a safe point then."},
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
    {"{ENV}", "$"},
    {"{STABLE_NAMES}",
     "; below a port, indented, its names under\n/dev/serial/by-id and /dev/serial/by-path, "
     "which stay the same whatever the\norder in which adapters are plugged in"},
    {"{ENV_END}", ""},
    {"{FIFO_REFUSED}", " or a FIFO that no\n     program reads"},
    {"{FIFO_READER}", "; a FIFO needs its reader running, else the run is refused"},
    {"{STOP_KEYS}", "Ctrl-C (or SIGTERM)"},
    {"{STOP_STATUS}",
     "  128+N  ended by signal N (2 SIGINT, 15 SIGTERM, 1 SIGHUP): the first signal\n"
     "     lets each port finish the step that must not be cut (an EPLD erase,\n"
     "     program and verify, then leaving ISP mode) or stop at its next safe\n"
     "     point (firmware: before the marker); a signal that comes before an\n"
     "     action's first erase (while connecting, say) leaves the probe as it was.\n"
     "     A second signal ends at once.\n"
     "     A watch ended by a signal between probes exits with the probes' status."},
};
#endif

}  // namespace

std::string_view ToolDescription() {
  return kDescription;
}

std::string ForThisSystem(std::string text) {
  for (const auto& [name, value] : kSystemTexts) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, std::string_view(name).size(), value);
      at += std::string_view(value).size();
    }
  }
  return text;
}

namespace {

// Every command's help ends with this, as the global options are listed only once.
constexpr const char* kGlobalReminder = R"(
Global options, before or after the command: -p PORT, -s BPS, --images DIR,
--attempts N, --report FILE, --trace, --json, -q ('quorvctl --help' tells more).)";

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
  2  usage error (also: erase refused without --yes, an address refused, a
     port given twice, a report file that cannot be opened{FIFO_REFUSED})
  3  could not connect, or no probe answered
  4  an operation on the probe failed
  5  a bad image or input file
  6  the port cannot be opened (missing, in use, or permission denied)
  7  all went well on the probe, but some output could not be written
  With several ports, the highest status of them.
{STOP_STATUS}

Examples:
  quorvctl -p {PORT} info
  quorvctl -p {PORT} -p {PORT2} update --verify
  quorvctl --report station.jsonl watch update
  quorvctl image-info QVXPQ3FW.105)";

// Thrown when a command begins after words that nothing took: the words were
// meant as a command or a global option, not as the command's arguments.
class WordBeforeCommand : public CLI::ParseError {
 public:
  WordBeforeCommand() : CLI::ParseError("a word before the command", CLI::ExitCodes::ExtrasError) {}
};

const CLI::App& TopOf(const CLI::App& command) {
  const CLI::App* top = &command;
  while (top->get_parent() != nullptr) top = top->get_parent();
  return *top;
}

CLI::App* AddCommand(CLI::App& parent, const CommandSpec& spec, Invocation& inv) {
  CLI::App* command = parent.add_subcommand(std::string(spec.name), std::string(spec.summary));
  command->footer(ForThisSystem(std::string(spec.footer)) + "\n" + kGlobalReminder);
  command->fallthrough();  // global options after the command
  command->group("Commands");
  command->preparse_callback([command](std::size_t) {
    // What the command does not take falls through to the tool, so leftovers
    // there before it begins stood where a command or global option belongs.
    if (TopOf(*command).remaining_size(true) > 0) throw WordBeforeCommand();
  });
  if (spec.addOptions != nullptr) spec.addOptions(*command, inv);
  return command;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", Printable(message).c_str());
  return 2;
}

// The deepest command the arguments reached: the tool itself, a command, or
// the command that `watch` runs.
CLI::App* Innermost(CLI::App& app) {
  CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return at;
}

// "quorvctl", "quorvctl update", "quorvctl watch update".
std::string CommandPath(const CLI::App& command) {
  const CLI::App* parent = command.get_parent();
  return parent == nullptr ? command.get_name() : CommandPath(*parent) + " " + command.get_name();
}

// The command names offered at that level; those that `watch` only refuses stay unnamed.
std::vector<std::string> VisibleCommands(CLI::App& at) {
  std::vector<std::string> names;
  for (const CLI::App* command :
       at.get_subcommands([](CLI::App* c) { return !c->get_group().empty(); })) {
    names.push_back(command->get_name());
  }
  return names;
}

// The long options of a command and of the commands around it (the global
// options are the tool's), without their dashes.
std::vector<std::string> LongOptions(const CLI::App& at) {
  std::vector<std::string> names;
  for (const CLI::App* level = &at; level != nullptr; level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back(name);
    }
  }
  return names;
}

// A word the parse left over that names a mistyped command or option, as an
// error with what it was likely meant to be, where `at` is the command (or the
// tool) that it was given to; empty when the leftovers are of no such kind
// (CLI11's own message then says what it found).
std::string UnknownWordError(CLI::App& app, CLI::App& at, bool commandsOnly) {
  const std::vector<std::string> left = app.remaining(true);
  if (left.empty()) return {};
  const std::string& word = left.front();
  if (word.empty() || word[0] != '-') {
    // A word where a command belongs; after a command it is an extra argument.
    const std::vector<std::string> commands = VisibleCommands(at);
    if (commands.empty()) return {};
    const std::string suggestion = NearestWord(word, commands);
    if (!suggestion.empty()) {
      return "unknown command '" + word + "'; did you mean '" + suggestion + "'?";
    }
    return "unknown command '" + word + "'; '" + CommandPath(at) + " --help' lists the commands";
  }
  if (commandsOnly || word.size() < 3 || word[1] != '-') return {};
  const std::string name = word.substr(2, word.find('=') - 2);
  const std::string suggestion = NearestWord(name, LongOptions(at));
  if (suggestion.empty()) return {};
  return "unknown option '--" + name + "'; did you mean '--" + suggestion + "'?";
}

// The help texts say the range of a number or the choices of a word in
// their own words; the parser's notation of its checks stays out of them.
CLI::Validator Unnamed(CLI::Validator check) {
  check.description("");
  return check;
}

}  // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.add_option(
         "-p,--port", global.ports,
         ForThisSystem(std::string(kPortForms) +
                       ", or a port on a "
                       "serial server: rfc2217://HOST:PORT (telnet with COM-PORT control) or "
                       "tcp://HOST:PORT (raw); may be given several times for info, update, verify "
                       "and erase, which then run on all ports at once (default: {ENV}QUORV_PORT"
                       "{ENV_END}, ports separated by commas, else the one USB serial adapter "
                       "plugged in)"))
      ->type_name("PORT")
      ->expected(1)
      ->allow_extra_args(false)  // the word after PORT is the command, not a second port
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("-s,--speed", global.speed,
                 "line speed in bit/s: 9600, 19200, 38400, 57600 or 115200; for a tcp:// port "
                 "the speed the server's line is fixed at: the probe must already listen at it, "
                 "as no speed change can be asked for (default: " +
                     ForThisSystem("{ENV}QUORV_SPEED{ENV_END}") + ", else 115200)")
      ->type_name("BPS")
      ->check(Unnamed(CLI::IsMember({9600, 19200, 38400, 57600, 115200})))
      ->default_str("115200")
      ->envname("QUORV_SPEED");
  app.add_option(
         "--images", global.images,
         "where image files are found (default: " + ForThisSystem("{ENV}QUORV_IMAGES{ENV_END}") +
             ", else " + kImagesDefault + "; see Images below)")
      ->type_name("DIR")
      ->envname("QUORV_IMAGES");
  app.add_option("--attempts", global.attempts,
                 "connect attempts, 1 to 1000 (default 10); each opens the port and looks for "
                 "the loader at the speed asked for, then at every speed from 9600 bit/s up")
      ->type_name("N")
      ->check(Unnamed(CLI::Range(1, 1000)));
  app.add_option("--report", global.report,
                 "append one JSON line per probe to FILE ('-': stdout, not with --json), written " +
                     ForThisSystem("to disk after each probe; several quorvctl may share one "
                                   "file{FIFO_READER}"))
      ->type_name("FILE")
      ->envname("QUORV_REPORT");
  app.add_flag("--trace", global.trace,
               "every frame sent and received, as hex with direction and milliseconds, on stderr");
  app.add_flag("--json", global.json, "one JSON document on stdout instead of text");
  app.add_flag("-q,--quiet", global.quiet, "no progress display");
}

void AddWatchedCommands(CLI::App& watch, Invocation& inv) {
  for (const CommandSpec* spec : AllCommands()) {
    if (spec->watchable()) {
      AddCommand(watch, *spec, inv);
    } else if (spec->name != watch.get_name()) {
      // Only so that the refusal can name the command: it takes anything and lists nowhere.
      watch.add_subcommand(std::string(spec->name))->fallthrough(false)->allow_extras()->group("");
    }
  }
}

std::string SuggestCommand(const std::string& word) {
  std::vector<std::string> names;
  for (const CommandSpec* spec : AllCommands()) names.emplace_back(spec->name);
  return NearestWord(word, names);
}

int ParseCommandLine(int argc, char** argv, Invocation& inv) {
  CLI::App app(kDescription, "quorvctl");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
  app.footer(ForThisSystem(kFooter));
  app.require_subcommand(1);
  app.set_version_flag("--version", quorv::VersionLine("quorvctl"), "print the version and exit");
  AddGlobalOptions(app, inv.global);
  for (const CommandSpec* spec : AllCommands()) AddCommand(app, *spec, inv);

  try {
    app.parse(argc, argv);
  } catch (const WordBeforeCommand&) {
    CLI::App& before = *Innermost(app)->get_parent();
    const std::string error = UnknownWordError(app, before, false);
    if (!error.empty()) return UsageError(error);
    // An option unlike any: CLI11's words for it.
    return UsageError("The following argument was not expected: " + app.remaining(true).front() +
                      "; '" + CommandPath(before) + " --help' tells more");
  } catch (const CLI::CallForHelp& e) {
    // Help for a command that is not there would be the tool's help, as if asked for.
    if (const std::string error = UnknownWordError(app, *Innermost(app), true); !error.empty()) {
      return UsageError(error);
    }
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    CLI::App& at = *Innermost(app);
    if (const std::string error = UnknownWordError(app, at, false); !error.empty()) {
      return UsageError(error);
    }
    std::string message = e.what();
    if (message == "A subcommand is required") message = "a command is required";
    return UsageError(message + "; '" + CommandPath(at) + " --help' tells more");
  }

  const CLI::App* chosen = app.get_subcommands().front();
  inv.command = chosen->get_name();
  if (!chosen->get_subcommands().empty()) {
    inv.watch = true;
    inv.command = chosen->get_subcommands().front()->get_name();
  } else if (inv.command == "watch") {
    return UsageError(
        "watch needs the command to run on each probe: info, update, verify or erase");
  }
  inv.global.command = inv.command;
  if (inv.watch && !FindCommand(inv.command)->watchable()) {
    return UsageError("watch runs info, update, verify or erase, not " + inv.command);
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
