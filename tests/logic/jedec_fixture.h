// JEDEC fuse-map files for tests: the usual layout (header fields, "*L00000",
// fuse lines, a trailing "*" and the checksum field) and its malformed kin.
#pragma once

#include <cstddef>
#include <string>

#include "logic/jedec.h"

namespace quorv::test {

// Fuse i of the test map: an irregular pattern, so that a row shifted or
// mixed up with another shows.
inline char TestFuse(std::size_t i) {
  return ((i * 2654435761u) >> 7) % 3 == 0 ? '1' : '0';
}

inline FuseMap TestFuseMap() {
  FuseMap map(FUSE_ROW_COUNT);
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    for (std::size_t c = 0; c < FUSE_ROW_LENGTH; ++c) map[r] += TestFuse(r * FUSE_ROW_LENGTH + c);
  }
  return map;
}

struct JedecLayout {
  std::size_t fusesPerLine = 60;
  std::size_t rows = FUSE_ROW_COUNT;
  std::string lineEnd = "\n";
  std::string fuseListLine = "*L00000";
  std::size_t extraFuseInRow = FUSE_ROW_COUNT;    // a row with one fuse too many
  std::size_t commentBeforeRow = FUSE_ROW_COUNT;  // a comment line inside that row
};

inline std::string MakeJedec(const JedecLayout& layout = {}) {
  const std::string& nl = layout.lineEnd;
  std::string text = "\x02" + nl + "JEDEC file for the probe logic*" + nl + "QP44*" + nl +
                     "QF32160*" + nl + "G0*" + nl + "F0*" + nl;
  text += layout.fuseListLine + nl;
  const std::size_t total = layout.rows * FUSE_ROW_LENGTH;
  std::size_t onLine = 0;
  for (std::size_t i = 0; i < total; ++i) {
    if (i % FUSE_ROW_LENGTH == 0 && i / FUSE_ROW_LENGTH == layout.commentBeforeRow) {
      text += "NOTE inside the fuse list*" + nl;
    }
    text += TestFuse(i);
    if (i % FUSE_ROW_LENGTH == FUSE_ROW_LENGTH - 1 &&
        i / FUSE_ROW_LENGTH == layout.extraFuseInRow) {
      text += '1';
    }
    if (++onLine == layout.fusesPerLine || i + 1 == total) {
      if (i + 1 == total) text += '*';
      text += nl;
      onLine = 0;
    }
  }
  text += "C4E2B*" + nl + "\x03" + "A1B2";
  return text;
}

}  // namespace quorv::test
