# Run at build time (cmake -P): writes the header that tells each program its
# version and the git revision it was built from. The revision is looked up
# on every build, so a commit shows up without reconfiguring; a source tree
# without .git (a release tarball) builds with the version alone. The header
# is rewritten only when its text changes, so nothing recompiles needlessly.
#   -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=...
set(revision "")
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      set(revision "")
    else()
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain
                              --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND NOT changes STREQUAL "")
        string(APPEND revision "-modified")
      endif()
    endif()
  endif()
endif()

set(text "// Written by cmake/WriteBuildVersion.cmake at build time.
#pragma once
#define QUORV_VERSION \"${VERSION}\"
#define QUORV_GIT_REVISION \"${revision}\"
#include <string>
namespace quorv {
// \"quorvctl 1.2.0 (git 0123456789ab)\", or without the revision when unknown.
inline std::string VersionLine(const char* program) {
  std::string line = std::string(program) + \" \" + QUORV_VERSION;
  if (*QUORV_GIT_REVISION) line += std::string(\" (git \") + QUORV_GIT_REVISION + \")\";
  return line;
}
}  // namespace quorv
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
