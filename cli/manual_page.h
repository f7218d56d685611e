// quorvctl(1), written from the table of commands: a section per command with
// its options in prose, so that a command added to the table has its page.
#pragma once

#include <string>
#include <vector>

namespace quorv::cli {

struct ManualPageParts {
  std::string version;              // the footer's "quorvctl VERSION"
  std::string sections;             // roff of the sections after COMMANDS (ENVIRONMENT, ...)
  std::vector<std::string> others;  // programs for SEE ALSO, besides quorvctl
};

// The whole page, in the man(7) macros.
std::string ManualPage(const ManualPageParts& parts);

// Plain help text as roff: blank lines part paragraphs, indented lines are
// examples kept as they stand; dashes and backslashes escaped.
std::string RoffText(const std::string& text);

}  // namespace quorv::cli
