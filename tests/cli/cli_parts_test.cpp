// Parts of quorvctl that the end-to-end tests cannot pin down: the fast
// image reader must cut exactly the pieces the update's reader cuts, and the
// read-back after programming must name the first byte that differs.
#include <gtest/gtest.h>

#include "cli/fast_piece_reader.h"
#include "cli/firmware_verify.h"
#include "firmware/flash_programming.h"
#include "firmware/text_reader.h"
#include "link/link_startup.h"
#include "sim/sim_device.h"
#include "tests/support/sim_process.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

struct Piece {
  std::string text;
  std::uint64_t position;
  bool operator==(const Piece&) const = default;
};

template <typename Reader, typename Text>
std::vector<Piece> AllPieces(const std::filesystem::path& path, std::size_t maxChars) {
  Reader reader(maxChars);
  std::vector<Piece> pieces;
  if (!reader.Open(path)) return pieces;
  Text piece;
  while (reader.Next(piece)) pieces.push_back({std::string(piece), reader.Position()});
  return pieces;
}

TEST(FastPieceReaderTest, CutsTheSamePiecesAsTheUpdatesReader) {
  const std::string a4(4, 'a');
  const std::string a3(3, 'a');
  const std::string a254(254, 'a');
  const std::string a255(255, 'a');
  const std::string cases[] = {
      "",
      "S1\n",
      "no line end",
      "a\r\nb\r\n",
      "\r\r\n\r",
      "lone\rcarriage\n",
      a3 + "\r\n" + a4 + "\r\n" + a4 + "\n",  // "\r\n" right at the piece limit
      a4 + "\r" + a4 + "\r\r\n",
      a254 + "\r\n" + a255 + "\r\n" + a255 + "x\n",
      "ab\x1a" "cd\n",                         // Ctrl-Z ends the file
      a4 + "\x1a",
      a255 + "\x1a" "tail",
      std::string("\n\n\r\n\x1a"),
  };
  test::TempDir dir;
  int n = 0;
  for (const std::string& contents : cases) {
    const auto path = dir.Write("case" + std::to_string(n++), contents);
    for (std::size_t maxChars : {std::size_t{4}, std::size_t{5}, kSRecordPieceChars}) {
      SCOPED_TRACE(testing::Message() << "case " << n - 1 << ", max " << maxChars);
      EXPECT_EQ((AllPieces<cli::FastPieceReader, std::string_view>(path, maxChars)),
                (AllPieces<TextPieceReader, std::string>(path, maxChars)));
    }
  }
}

TEST(FastPieceReaderTest, SamePiecesOverBlockBoundaries) {
  // Long enough to need several refills of the fast reader's buffer.
  std::string contents;
  for (int i = 0; contents.size() < 3u << 20; ++i) {
    contents += std::string(static_cast<std::size_t>(i % 300), 'x') + (i % 3 == 0 ? "\r\n" : "\n");
  }
  test::TempDir dir;
  const auto path = dir.Write("big", contents);
  EXPECT_EQ((AllPieces<cli::FastPieceReader, std::string_view>(path, kSRecordPieceChars)),
            (AllPieces<TextPieceReader, std::string>(path, kSRecordPieceChars)));
}

// The sample firmware programmed into a simulated probe in virtual time.
struct ProgrammedProbe {
  ProgrammedProbe() {
    link.clock = &clock;
    link.opener = device.Opener();
  }
  VirtualClock clock;
  SimLoader loader;
  SimDevice device{loader, clock};
  LoaderLink link;
  test::RecordingUi ui;
};

TEST(FirmwareVerifyTest, NamesTheFirstDifferingAddress) {
  const std::filesystem::path image = test::SimulatorPath().parent_path() / "QVXPQ3FW.105";
  struct Case {
    const char* name;
    std::vector<std::uint32_t> spoiled;  // flash bytes changed after programming
    std::optional<std::uint32_t> mismatch;
  };
  const Case cases[] = {
      {"intact", {}, std::nullopt},
      {"first data byte", {0x1040004}, 0x1040004},
      {"two bytes, the lower one reported", {0x1040200, 0x1040100}, 0x1040100},
      {"marker word", {0x1040002}, 0x1040002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammedProbe probe;
    ASSERT_EQ(LinkOpenDevice(probe.link, "sim", 115200), kOk);
    ProgressMemory progress;
    ASSERT_EQ(ProgramFirmwareFile(probe.link, probe.ui, image, progress), kOk);
    for (std::uint32_t at : c.spoiled) {
      SimFlash& flash = probe.loader.state().flash;
      flash.Set(at, static_cast<std::uint8_t>(flash.At(at) ^ 0x10));
    }
    const cli::VerifyResult result = cli::VerifyFirmware(probe.link, probe.ui, image);
    EXPECT_EQ(result.status, kOk);
    EXPECT_EQ(result.mismatch, c.mismatch);
    if (!c.mismatch) {
      EXPECT_EQ(result.bytesCompared, 16384u + 4u);  // the sample's data and the marker
    }
  }
}

}  // namespace
}  // namespace quorv
