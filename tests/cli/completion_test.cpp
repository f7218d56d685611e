// The bash completion against the table of commands: every command and
// option that quorvctl takes is offered where it applies, and -p offers the
// serial ports that `quorvctl ports` lists.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/command_spec.h"
#include "cli/options.h"
#include "tests/support/temp_dir.h"

namespace quorv::cli {
namespace {

using Words = std::set<std::string>;

Words SplitWords(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The word lists of the completion: its `local NAME="..."` lists and, under
// "options:NAME", the options of each command's `NAME) options="..."` line.
std::map<std::string, Words> CompletionLists() {
  std::ifstream file(QUORV_COMPLETION_FILE);
  EXPECT_TRUE(file) << QUORV_COMPLETION_FILE;
  std::map<std::string, Words> lists;
  const std::regex local(R"(^\s*local (\w+)="([^"]*)\"$)");
  const std::regex options(R"(^\s*([\w-]+)\) options="([^"]*)\")");
  std::smatch match;
  for (std::string line; std::getline(file, line);) {
    if (std::regex_search(line, match, local)) lists[match[1]] = SplitWords(match[2]);
    if (std::regex_search(line, match, options)) {
      lists["options:" + match[1].str()] = SplitWords(match[2]);
    }
  }
  return lists;
}

// -p, --port, ...: each name by which the option is given.
Words Names(const CLI::Option& option) {
  Words names;
  for (const std::string& name : option.get_snames()) names.insert("-" + name);
  for (const std::string& name : option.get_lnames()) names.insert("--" + name);
  return names;
}

bool TakesNextWord(const CLI::Option& option) {
  return option.get_type_size() > 0 && option.get_expected_min() > 0;
}

TEST(CompletionTest, KnowsEveryCommandAndOptionOfTheTable) {
  auto lists = CompletionLists();
  const Words& global = lists["global"];
  const Words& withValue = lists["with_value"];
  Words names;
  for (const CommandSpec* spec : AllCommands()) {
    const std::string name(spec->name);
    SCOPED_TRACE(name);
    names.insert(name);
    EXPECT_EQ(lists["commands"].count(name), 1u);
    EXPECT_EQ(lists["watched"].count(name), spec->watchable() ? 1u : 0u);
    CLI::App command;
    Invocation inv;
    if (spec->addOptions != nullptr) spec->addOptions(command, inv);
    const Words& own = lists["options:" + name];
    for (const CLI::Option* option : command.get_options()) {
      for (const std::string& word : Names(*option)) {
        EXPECT_TRUE(own.count(word) != 0 || global.count(word) != 0) << word;
        EXPECT_EQ(withValue.count(word), TakesNextWord(*option) ? 1u : 0u) << word;
      }
    }
  }
  // Nothing offered that the tool does not take.
  EXPECT_EQ(lists["commands"], names);

  CLI::App app;
  app.set_version_flag("--version");
  Invocation inv;
  AddGlobalOptions(app, inv.global);
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& word : Names(*option)) {
      EXPECT_EQ(global.count(word), 1u) << word;
      EXPECT_EQ(withValue.count(word), TakesNextWord(*option) ? 1u : 0u) << word;
    }
  }
}

// What the completion offers for the words typed, with a quorvctl whose
// `ports` lists two ports. bash-completion's helpers are stood in for by
// the least that the completion needs of them.
std::string Offered(const test::TempDir& dir, const std::string& typed) {
  const std::string script = R"(
_init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; }
_filedir() { COMPREPLY+=($(compgen -f -- "$cur")); }
source ")" + std::string(QUORV_COMPLETION_FILE) +
                             R"("
COMP_WORDS=()" + (dir.path() / "quorvctl").string() +
                             " " + typed + R"()
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
[[ $TYPED == *" " ]] && COMP_WORDS+=("") && COMP_CWORD=$((COMP_CWORD + 1))
_quorvctl "${COMP_WORDS[0]}"
printf '%s\n' "${COMPREPLY[@]}" | sort
)";
  const auto file = dir.path() / "complete.sh";
  std::ofstream(file) << script;
  const std::string command = "TYPED='" + typed + "' bash " + file.string();
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST(CompletionTest, PortsAreTheListedOnesOrAPathTyped) {
  test::TempDir dir;
  const auto stub = dir.path() / "quorvctl";
  std::ofstream(stub) << "#!/bin/sh\n"
                         "[ \"$1\" = ports ] && printf '%-20s %s\\n' /dev/ttyS0 '' /dev/ttyUSB0 "
                         "'FT232R USB UART'\n";
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir.path() / "pts");
  std::ofstream(dir.path() / "pts" / "7");
  const std::string pts = (dir.path() / "pts").string() + "/";
  struct Case {
    std::string typed;
    std::string offered;
  };
  const Case cases[] = {
      // The listed ports once each, and no console that is no serial port.
      {"-p /dev/tty", "/dev/ttyS0\n/dev/ttyUSB0\n"},
      {"-p ", "/dev/ttyS0\n/dev/ttyUSB0\n"},
      {"info --port /dev/ttyU", "/dev/ttyUSB0\n"},
      // A path that no listed port starts with is completed as a path.
      {"-p " + pts, pts + "7\n"},
      {"ver", "verify\n"},
      {"-p x watch ", "erase\ninfo\nupdate\nverify\n"},
      {"--images d backup --f", "--firmware\n--force\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(Offered(dir, c.typed), c.offered);
  }
}

}  // namespace
}  // namespace quorv::cli
