/*
 * Turns the fuse list of a JEDEC file into 134 rows of 240 '0'/'1' characters, and records in a
 * FuseMapLayout how far the reading got, so a caller can report where a file went wrong.
 */
#include "logic/jedec.h"

#include "firmware/text_reader.h"

namespace quorv {
namespace {

constexpr int kReadsPerRow = 4;

// The run of '0'/'1' at the start of a read.
std::string_view LeadingFuses(std::string_view piece) {
  // Stops at the first character that is neither '0' nor '1', so a line end, a '*' or anything
  // else after the fuses is dropped.
  std::size_t n = 0;
  while (n < piece.size() && (piece[n] == '0' || piece[n] == '1')) ++n;
  return piece.substr(0, n);
}

}  // namespace

ImageLoad<FuseMap> LoadFuseMap(const std::filesystem::path& path, FuseMapLayout* layout) {
  ImageLoad<FuseMap> load;
  FuseMapLayout local;
  // With no layout passed, the records go to a local copy, so the code below never tests for null.
  FuseMapLayout& where = layout != nullptr ? *layout : local;
  where = {};
  TextPieceReader reader(kJedecPieceChars);
  if (!reader.Open(path)) {
    load.error = ImageError::Unopened(path, reader.OpenProblem());
    return load;
  }
  where.fileBytes = reader.Length();
  if (reader.Length() > kMaxFuseMapFileBytes) {
    load.error = ImageError::Content(path, 0,
                                     "the file has " + std::to_string(reader.Length()) +
                                         " bytes; no fuse map is larger than " +
                                         std::to_string(kMaxFuseMapFileBytes >> 20) + " MiB");
    return load;
  }

  std::string piece;
  auto next = [&] {
    if (!reader.Next(piece)) return false;
    where.linesRead = reader.Line();
    return true;
  };
  // Ends when the line is found or the reader runs out; the error below tells a read failure apart
  // from a file without the line.
  while (where.fuseListLine == 0 && next()) {
    if (piece == "*L00000\n") where.fuseListLine = where.linesRead;
  }
  if (where.fuseListLine == 0) {
    load.error = ImageError::Content(
        path, 0,
        reader.Failed() ? "read error" : "no line \"*L00000\" (it must stand alone on its line)");
    return load;
  }

  FuseMap map(FUSE_ROW_COUNT);
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    // Taken before the row's first read, so an error names the line that row starts on.
    const std::uint64_t rowLine = reader.NextLine();
    for (int read = 0; read < kReadsPerRow; ++read) {
      // A read past the end of the file yields nothing and the row falls short.
      if (next()) map[r] += LeadingFuses(piece);
    }
    // Example: reads of 80, 80, 80 and 0 fuses make 240 and pass; one fuse too few or too many
    // stops the load at this row.
    if (map[r].size() != FUSE_ROW_LENGTH) {
      load.error = ImageError::Content(path, rowLine,
                                       "fuse row " + std::to_string(r) + " has " +
                                           std::to_string(map[r].size()) + " fuses, expected " +
                                           std::to_string(FUSE_ROW_LENGTH));
      load.error.fuseRow = r;
      return load;
    }
    where.rowsRead = r + 1;
  }
  load.image = std::move(map);
  return load;
}

}  // namespace quorv
