#include "logic/jedec.h"

#include "firmware/text_reader.h"

namespace quorv {
namespace {

constexpr int kReadsPerRow = 4;

// The run of '0'/'1' at the start of a read.
std::string_view LeadingFuses(std::string_view piece) {
  std::size_t n = 0;
  while (n < piece.size() && (piece[n] == '0' || piece[n] == '1')) ++n;
  return piece.substr(0, n);
}

}  // namespace

int ReadJedecFile(const std::filesystem::path& path, FuseMap& map, UiServices& ui) {
  ui.SetStatusText("Logic: Reading JEDEC File ...");
  map.assign(FUSE_ROW_COUNT, std::string());

  TextPieceReader reader(kJedecPieceChars);
  if (!reader.Open(path)) {
    ui.ShowMessage("Logic: Cannot open JEDEC file!");
    return 0;
  }

  std::string piece;
  bool found = false;
  while (!found && reader.Next(piece)) found = (piece == "*L00000\n");
  if (!found) {
    ui.ShowMessage("Logic: Illegal JEDEC file format!");
    return 0;
  }

  ui.BeginWaitCursor();
  for (std::string& row : map) {
    row.clear();
    for (int read = 0; read < kReadsPerRow; ++read) {
      // A read past the end of the file yields nothing and the row falls short.
      if (reader.Next(piece)) row += LeadingFuses(piece);
    }
    if (row.size() != FUSE_ROW_LENGTH) {
      reader.Close();
      // As in every step of the logic update, the box comes without the wait cursor.
      ui.EndWaitCursor();
      ui.ShowMessage("Illegal JEDEC file format!");
      return 0;
    }
  }
  reader.Close();
  ui.EndWaitCursor();
  return 1;
}

}  // namespace quorv
