// quorvctl(1) against the table of commands: every command has its section
// with each of its options, and the page reads as a manual, not as the
// parser's notes; groff reads it without a warning.
#include "cli/manual_page.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command_spec.h"
#include "cli/options.h"
#include "tests/support/temp_dir.h"

namespace quorv::cli {
namespace {

std::string Page() {
  ManualPageParts parts;
  parts.version = "9.8.7";
  std::ifstream sections(QUORV_MAN_SECTIONS_FILE);
  EXPECT_TRUE(sections) << QUORV_MAN_SECTIONS_FILE;
  parts.sections.assign(std::istreambuf_iterator<char>(sections), {});
  parts.others = {"quorvsim", "quorvsetup"};
  return ManualPage(parts);
}

// As the page writes an option's name: dashes as minus signs.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The text from the heading line that starts with `heading` to the next
// heading of that level or above; empty when there is no such heading.
std::string Section(const std::string& page, const std::string& heading) {
  const auto start = page.find("\n" + heading);
  if (start == std::string::npos) return {};
  auto end = page.find("\n.S", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The headings of the tagged paragraphs (the line after each .TP), one text.
std::string Headings(const std::string& section) {
  std::string headings;
  for (auto at = section.find(".TP\n"); at != std::string::npos; at = section.find(".TP\n", at)) {
    at += 4;
    headings += section.substr(at, section.find('\n', at) - at) + "\n";
  }
  return headings;
}

// Each name by which an option is given, as a heading writes it.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional()) names.push_back("\\fI" + option->get_name() + "\\fR");
    for (const std::string& name : option->get_lnames()) {
      if (name != "help") names.push_back("\\fB" + Roff("--" + name) + "\\fR");
    }
    for (const std::string& name : option->get_snames()) {
      if (name != "h") names.push_back("\\fB" + Roff("-" + name) + "\\fR");
    }
  }
  return names;
}

TEST(ManualPageTest, HasASectionPerCommandWithEachOfItsOptions) {
  const std::string page = Page();
  for (const CommandSpec* spec : AllCommands()) {
    const std::string name(spec->name);
    SCOPED_TRACE(name);
    const std::string section = Section(page, ".SS \"quorvctl " + Roff(name));
    ASSERT_FALSE(section.empty());
    EXPECT_NE(section.find(Roff(std::string(spec->summary.substr(1)))), std::string::npos);
    CLI::App command;
    Invocation inv;
    if (spec->addOptions != nullptr) spec->addOptions(command, inv);
    const std::string headings = Headings(section);
    for (const std::string& option : OptionNames(command)) {
      EXPECT_NE(headings.find(option), std::string::npos) << option;
    }
  }
  CLI::App app;
  GlobalOptions global;
  AddGlobalOptions(app, global);
  const std::string options = Headings(Section(page, ".SH GLOBAL OPTIONS"));
  for (const std::string& option : OptionNames(app)) {
    EXPECT_NE(options.find(option), std::string::npos) << option;
  }
  for (const char* heading : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS",
                              ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH FILES", ".SH SEE ALSO"}) {
    EXPECT_NE(page.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
  }
}

TEST(ManualPageTest, SpeaksProseNotTheParsersNotation) {
  const std::string page = Page();
  // What the parser's own help adds to an option, and placeholders left unfilled.
  for (const char* notation :
       {"Env:", ":INT", " in [", "{9600", "=115200", "Excludes:", "Needs:", "REQUIRED",
        "SUBCOMMAND", "{PORT}", "{IMAGES}", "{WATCH_PORTS}", "TEXT:"}) {
    EXPECT_EQ(page.find(notation), std::string::npos) << notation;
  }
}

TEST(ManualPageTest, HelpTextsBecomeParagraphsAndExamples) {
  struct Case {
    const char* text;
    const char* roff;
  };
  const Case cases[] = {
      {"One line\nand the next.", "One line\nand the next.\n"},
      {"\nFirst.\n\nSecond.", "First.\n.PP\nSecond.\n"},
      {"Examples:\n  quorvctl -p X info\n  quorvctl ports\nAfter.",
       "Examples:\n.RS 4\n.nf\nquorvctl \\-p X info\nquorvctl ports\n.fi\n.RE\n.PP\nAfter.\n"},
      {"A\\B\n.starts with a dot\n'and a quote", "A\\eB\n\\&.starts with a dot\n\\&'and a quote\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RoffText(c.text), c.roff);
  }
}

TEST(ManualPageTest, GroffReadsItWithoutAWarning) {
  if (std::system("command -v groff >/dev/null && command -v man >/dev/null") != 0) {
    GTEST_SKIP() << "no groff or man";
  }
  test::TempDir dir;
  const auto page = dir.path() / "quorvctl.1";
  std::ofstream(page) << Page();
  const auto warnings = dir.path() / "warnings";
  const std::string command = "groff -man -Tutf8 -ww -z " + page.string() + " 2>" +
                              warnings.string() + " && MANWIDTH=80 man -l " + page.string() +
                              " 2>>" + warnings.string() + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(warnings);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace quorv::cli
