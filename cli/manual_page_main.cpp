// Writes quorvctl(1) at build time:
//   quorvctl_manual_page VERSION SECTIONS-FILE [OTHER-PROGRAM...]
// The page goes to stdout; SECTIONS-FILE holds the hand-written sections
// that follow the commands.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/manual_page.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: quorvctl_manual_page VERSION SECTIONS-FILE [OTHER-PROGRAM...]\n", stderr);
    return 2;
  }
  std::ifstream sections(argv[2]);
  if (!sections) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  quorv::cli::ManualPageParts parts;
  parts.version = argv[1];
  parts.sections.assign(std::istreambuf_iterator<char>(sections), {});
  for (int i = 3; i < argc; ++i) parts.others.emplace_back(argv[i]);
  const std::string page = quorv::cli::ManualPage(parts);
  if (std::fwrite(page.data(), 1, page.size(), stdout) != page.size() || std::fflush(stdout) != 0) {
    return 1;
  }
  return 0;
}
