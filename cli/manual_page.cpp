/*
 * Builds quorvctl(1) as roff text. ManualPage writes the fixed head and the description, then
 * lists the global options by registering them on a throwaway CLI::App. It then writes one section
 * per entry of AllCommands, each built from a fresh CLI::App filled by the spec's own addOptions,
 * so the page shows the options that the parser is given. Every piece of text passes through
 * Escaped. Help options are skipped in the lists, and the global help and version entries are
 * written by hand.
 */
#include "cli/manual_page.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/command_spec.h"
#include "cli/options.h"

namespace quorv::cli {
namespace {

// One line of text for roff: its escape character and the dashes as minus
// signs (options must be typed with them), and no line read as a request.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // The check runs after escaping, so a line such as "-x" already starts with a backslash and is
  // left as it is. A leading '.' or '\'' would make roff read the line as a request, and the
  // zero-width "\&" prevents that.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

bool Indented(std::string_view line) {
  // A line of exactly two spaces is not an example line; it is kept as ordinary text.
  return line.size() > 2 && line.substr(0, 2) == "  ";
}

// The option's value as the page shows it: the name the help gives it, without
// the parser's notes on its checks ("N:INT in [1 - 1000]" is N).
std::string ValueName(const CLI::Option& option) {
  if (!option.get_option_text().empty()) return option.get_option_text();
  // A flag takes no value, so its heading has no value part.
  if (option.get_type_size() == 0) return {};
  std::string name = option.get_type_name();
  // When the name holds no ':', find returns npos and the whole type name is kept.
  return name.substr(0, name.find(':'));
}

// "\fB\-p\fR, \fB\-\-port\fR \fIPORT\fR"; a positional argument is its name.
std::string OptionHeading(const CLI::Option& option) {
  // An option with a flag name as well as a position counts as nonpositional and gets the dashed
  // heading.
  if (option.get_positional() && !option.nonpositional()) {
    return "\\fI" + Escaped(option.get_name()) + "\\fR";
  }
  std::string heading;
  for (const std::string& name : option.get_snames()) {
    heading += (heading.empty() ? "" : ", ") + ("\\fB" + Escaped("-" + name) + "\\fR");
  }
  for (const std::string& name : option.get_lnames()) {
    heading += (heading.empty() ? "" : ", ") + ("\\fB" + Escaped("--" + name) + "\\fR");
  }
  const std::string value = ValueName(option);
  if (value.empty()) return heading;
  // --packed[=BYTES] joins its value; others stand apart from it.
  if (value.front() == '[') return heading + Escaped(value);
  return heading + " \\fI" + Escaped(value) + "\\fR";
}

bool IsHelp(const CLI::Option& option) {
  for (const std::string& name : option.get_lnames()) {
    if (name == "help") return true;
  }
  return false;
}

// Each option as a tagged paragraph, positional arguments first.
std::string OptionList(const CLI::App& app) {
  std::string out;
  for (const bool positional : {true, false}) {
    for (const CLI::Option* option : app.get_options()) {
      // In the first pass the test skips options that are nonpositional, so positional ones are
      // listed first; the second pass lists the rest.
      if (IsHelp(*option) || option->nonpositional() == positional) continue;
      out += ".TP\n" + OptionHeading(*option) + "\n" + Escaped(option->get_description()) + "\n";
    }
  }
  return out;
}

// "quorvctl read-memory [OPTIONS] ADDRESS LENGTH", as the heading of a command.
std::string CommandSynopsis(const CLI::App& command) {
  std::string text = "quorvctl " + command.get_name();
  bool options = false;
  std::string arguments;
  for (const CLI::Option* option : command.get_options()) {
    if (IsHelp(*option)) continue;
    if (option->nonpositional()) {
      options = true;
    } else {
      arguments += " " + option->get_name();
    }
  }
  // An empty filter returns every subcommand.
  if (!command.get_subcommands({}).empty()) arguments += " COMMAND [COMMAND OPTIONS]";
  if (options) text += " [OPTIONS]";
  return Escaped(text + arguments);
}

std::string CommandSection(const CommandSpec& spec) {
  // Each command gets its own App, and a throwaway Invocation serves only as the target that the
  // option bindings need.
  CLI::App command(std::string(spec.summary), std::string(spec.name));
  Invocation inv;
  if (spec.addOptions != nullptr) spec.addOptions(command, inv);
  std::string out = ".SS \"" + CommandSynopsis(command) + "\"\n";
  std::string summary(spec.summary);
  // "erase the probe" becomes "Erase the probe." on the page.
  if (!summary.empty()) summary.front() = static_cast<char>(std::toupper(summary.front()));
  out += Escaped(summary) + ".\n";
  out += OptionList(command);
  if (!spec.footer.empty()) out += ".PP\n" + RoffText(ForThisSystem(std::string(spec.footer)));
  return out;
}

}  // namespace

std::string RoffText(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  bool paragraphDue = false;  // a blank line or an example block came before
  bool inExample = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (inExample) out += ".fi\n.RE\n";
      inExample = false;
      // Blank lines before any text set no paragraph break, so the page never starts a section
      // with an empty .PP.
      paragraphDue = !out.empty();
      continue;
    }
    if (Indented(line)) {
      if (!inExample) out += ".RS 4\n.nf\n";
      inExample = true;
      out += Escaped(line.substr(2)) + "\n";
      continue;
    }
    if (inExample) {
      out += ".fi\n.RE\n";
      inExample = false;
      // Text right after an example opens a new paragraph even without a blank line between them.
      paragraphDue = true;
    }
    if (paragraphDue) out += ".PP\n";
    paragraphDue = false;
    out += Escaped(line) + "\n";
  }
  // An example block still open at the end of the text is closed here.
  if (inExample) out += ".fi\n.RE\n";
  return out;
}

std::string ManualPage(const ManualPageParts& parts) {
  std::string page = ".TH QUORVCTL 1 \"\" \"quorvctl " + parts.version + "\" \"User Commands\"\n";
  page += ".SH NAME\nquorvctl \\- set up and update Quorvex probes over a serial line\n";
  page +=
      ".SH SYNOPSIS\n.B quorvctl\n[\\fIGLOBAL OPTIONS\\fR] \\fICOMMAND\\fR [\\fICOMMAND "
      "OPTIONS\\fR]\n.br\n.B quorvctl\n\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n";
  page += ".SH DESCRIPTION\n" + RoffText(std::string(ToolDescription()));
  page += ".PP\nGlobal options may stand before or after the command.\n";

  CLI::App app;
  GlobalOptions global;
  AddGlobalOptions(app, global);
  page += ".SH GLOBAL OPTIONS\n" + OptionList(app);
  page +=
      ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nthe help of the tool, or after a command "
      "the help of that command\n";
  page += ".TP\n\\fB\\-\\-version\\fR\nprint the version and exit\n";

  page += ".SH COMMANDS\n";
  for (const CommandSpec* spec : AllCommands()) page += CommandSection(*spec);
  page += parts.sections;
  // Makes sure the SEE ALSO heading starts on its own line even when the sections file lacks a
  // final newline.
  if (!page.empty() && page.back() != '\n') page += '\n';
  if (!parts.others.empty()) {
    page += ".SH SEE ALSO\n";
    for (std::size_t i = 0; i < parts.others.size(); ++i) {
      // With two programs this writes ".BR a (1),\n.BR b (1)\n"; only the last entry has no comma.
      page += ".BR " + parts.others[i] + " (1)" + (i + 1 < parts.others.size() ? ",\n" : "\n");
    }
  }
  return page;
}

}  // namespace quorv::cli
