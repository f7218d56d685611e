#include "firmware/text_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

struct Piece {
  std::string text;
  std::uint64_t position;  // after the piece
  bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* os) {
  *os << testing::PrintToString(p.text) << "@" << p.position;
}

std::vector<Piece> ReadAll(TextPieceReader& reader) {
  std::vector<Piece> pieces;
  std::string piece;
  while (reader.Next(piece)) pieces.push_back({piece, reader.Position()});
  return pieces;
}

TEST(TextPieceReaderTest, DeliversTextModePieces) {
  const std::string a255(255, 'a');
  const std::string a254(254, 'a');
  const std::string a80(80, '1');
  const struct {
    const char* name;
    std::string contents;
    std::size_t maxChars;
    std::vector<Piece> expected;
  } cases[] = {
      {"plain lines", "ab\ncd\n", 255, {{"ab\n", 3}, {"cd\n", 6}}},
      {"CRLF becomes LF, position counts both bytes",
       "ab\r\ncd\r\n",
       255,
       {{"ab\n", 4}, {"cd\n", 8}}},
      {"lone CR is kept", "a\rb\n", 255, {{"a\rb\n", 4}}},
      {"CR at the very end is kept", "ab\r", 255, {{"ab\r", 3}}},
      {"CR CR LF", "a\r\r\n", 255, {{"a\r\n", 4}}},
      {"last line without line end", "ab\ncd", 255, {{"ab\n", 3}, {"cd", 5}}},
      {"Ctrl-Z ends the file",
       "ab\n\x1A"
       "cd\n",
       255,
       {{"ab\n", 3}}},
      {"Ctrl-Z inside a line",
       "ab\x1A"
       "cd\n",
       255,
       {{"ab", 2}}},
      {"Ctrl-Z after CR", "ab\r\x1A\n", 255, {{"ab\r", 3}}},
      {"Ctrl-Z first",
       "\x1A"
       "ab\n",
       255,
       {}},
      {"empty file", "", 255, {}},
      {"blank line is a piece", "a\n\nb\n", 255, {{"a\n", 2}, {"\n", 3}, {"b\n", 5}}},
      {"long line split at the limit", a255 + "bb\n", 255, {{a255, 255}, {"bb\n", 258}}},
      {"line of exactly the limit: line end alone follows",
       a255 + "\n",
       255,
       {{a255, 255}, {"\n", 256}}},
      {"CRLF right after the limit", a255 + "\r\n", 255, {{a255, 255}, {"\n", 257}}},
      {"CRLF counts as one character of the limit", a254 + "\r\n", 255, {{a254 + "\n", 256}}},
      {"NUL bytes are characters", std::string("a\0b\n", 4), 255, {{std::string("a\0b\n", 4), 4}}},
      {"80-character line with 80 per read", a80 + "\n", 80, {{a80, 80}, {"\n", 81}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto path = dir.Write("image", c.contents);
    TextPieceReader reader(c.maxChars);
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.Length(), c.contents.size());
    EXPECT_EQ(ReadAll(reader), c.expected);
    EXPECT_FALSE(reader.Failed());
    std::string piece = "x";
    EXPECT_FALSE(reader.Next(piece)) << "the end stays the end";
    EXPECT_TRUE(piece.empty());
  }
}

// The reader refills a fixed buffer; pairs and limits must not care where a
// refill falls. Every line here has a CR LF, and the line lengths walk the
// CR across many buffer boundaries.
TEST(TextPieceReaderTest, BufferRefillsDoNotChangeThePieces) {
  std::string contents;
  std::vector<Piece> expected;
  std::uint64_t position = 0;
  for (std::size_t len = 1; contents.size() < 300 * 1024; len = len % 300 + 1) {
    std::string line(len, static_cast<char>('a' + len % 26));
    contents += line + "\r\n";
    // Pieces of at most 255 characters, the line end kept with the last one.
    std::string text = line + "\n";
    for (std::size_t at = 0; at < text.size(); at += 255) {
      std::string piece = text.substr(at, 255);
      position += piece.size() + (piece.back() == '\n' ? 1 : 0);
      expected.push_back({piece, position});
    }
  }
  test::TempDir dir;
  TextPieceReader reader(255);
  ASSERT_TRUE(reader.Open(dir.Write("big", contents)));
  EXPECT_EQ(ReadAll(reader), expected);
  EXPECT_EQ(reader.Position(), contents.size());
}

// The rules read byte by byte from memory: what the reader, which cuts its
// pieces with memchr over a buffer, must deliver.
std::vector<Piece> ByteByBytePieces(const std::string& contents, std::size_t maxChars) {
  std::vector<Piece> pieces;
  std::string piece;
  std::size_t at = 0;
  for (;;) {
    const bool end = at == contents.size() || contents[at] == '\x1a';
    char c = 0;
    if (!end) {
      c = contents[at++];
      if (c == '\r' && at < contents.size() && contents[at] == '\n') {
        ++at;
        c = '\n';
      }
      piece.push_back(c);
    }
    if ((end || c == '\n' || piece.size() == maxChars) && !piece.empty()) {
      pieces.push_back({piece, at});
      piece.clear();
    }
    if (end) return pieces;
  }
}

std::vector<Piece> ReadFile(const std::filesystem::path& path, std::size_t maxChars) {
  TextPieceReader reader(maxChars);
  if (!reader.Open(path)) return {};
  return ReadAll(reader);
}

// Line ends, lone CRs and Ctrl-Zs right at and around the piece limit, where
// a reader that cuts whole runs of bytes at once could slip.
TEST(TextPieceReaderTest, FollowsTheByteByByteRulesOnAwkwardInputs) {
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
      "ab\x1a"
      "cd\n",  // Ctrl-Z ends the file
      a4 + "\x1a",
      a255 +
          "\x1a"
          "tail",
      std::string("\n\n\r\n\x1a"),
  };
  test::TempDir dir;
  int n = 0;
  for (const std::string& contents : cases) {
    const auto path = dir.Write("case" + std::to_string(n++), contents);
    for (std::size_t maxChars : {std::size_t{4}, std::size_t{5}, kSRecordPieceChars}) {
      SCOPED_TRACE(testing::Message() << "case " << n - 1 << ", max " << maxChars);
      EXPECT_EQ(ReadFile(path, maxChars), ByteByBytePieces(contents, maxChars));
    }
  }
}

TEST(TextPieceReaderTest, FollowsTheByteByByteRulesOverManyRefills) {
  // Long enough to need many refills of the reader's buffer, with lines of
  // every length up to beyond the piece limit and both kinds of line end.
  std::string contents;
  for (int i = 0; contents.size() < 3u << 20; ++i) {
    contents += std::string(static_cast<std::size_t>(i % 300), 'x') + (i % 3 == 0 ? "\r\n" : "\n");
  }
  test::TempDir dir;
  const auto path = dir.Write("big", contents);
  EXPECT_EQ(ReadFile(path, kSRecordPieceChars), ByteByBytePieces(contents, kSRecordPieceChars));

  // A Ctrl-Z that arrives with a later block than the first, around block
  // sizes and anywhere further on, still ends the file where it stands.
  const std::string start = contents.substr(0, 400 * 1024);
  for (const std::size_t at : {65535u, 65536u, 65537u, 65536u + 256u, 200000u, 409599u}) {
    SCOPED_TRACE(testing::Message() << "Ctrl-Z at " << at);
    std::string withCtrlZ = start;
    withCtrlZ[at] = '\x1a';
    const auto ctrlZPath = dir.Write("ctrl-z-" + std::to_string(at), withCtrlZ);
    EXPECT_EQ(ReadFile(ctrlZPath, kSRecordPieceChars),
              ByteByBytePieces(withCtrlZ, kSRecordPieceChars));
  }
}

TEST(TextPieceReaderTest, RefusesWhatIsNoFile) {
  test::TempDir dir;
  TextPieceReader reader(255);
  EXPECT_FALSE(reader.Open(dir.path() / "missing"));
  EXPECT_FALSE(reader.Open(dir.path()));
  EXPECT_FALSE(reader.Open(std::filesystem::path()));
}

}  // namespace
}  // namespace quorv
