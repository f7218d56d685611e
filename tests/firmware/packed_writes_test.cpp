// The plan of packed program commands over an image's records.
#include "firmware/packed_writes.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorv {

// Found by GoogleTest beside the type.
void PrintTo(const PackedWrite& w, std::ostream* os) {
  *os << "{0x" << std::hex << w.address << std::dec << ", " << w.length << ", records "
      << w.firstRecord << ".." << w.lastRecord << "}";
}

namespace {

// A record of `length` data bytes; 0 for a piece without data.
FirmwareRecord Rec(std::uint32_t address, std::uint16_t length) {
  // Only address and length are set, and those are the fields the packing cases vary; a length of
  // 0 stands for a piece that carries no data.
  FirmwareRecord record;
  record.address = address;
  record.length = length;
  return record;
}

// `count` records of `length` bytes, one after the other from `address`.
std::vector<FirmwareRecord> Contiguous(std::uint32_t address, std::uint16_t length, int count) {
  std::vector<FirmwareRecord> records;
  for (int i = 0; i < count; ++i) {
    // The product is taken in 32 bits, so record 3 of 32 bytes from 0x1040004 starts at 0x1040064.
    records.push_back(Rec(address + static_cast<std::uint32_t>(i) * length, length));
  }
  return records;
}

TEST(PackRecordsTest, JoinsOnlyWhatFollowsWithinOneSectorAndTheSize) {
  // Each expected entry gives the command's start address, its byte length and the indices of the
  // first and last record it covers, in the order PrintTo shows them on a failure.
  struct Case {
    const char* name;
    std::vector<FirmwareRecord> records;
    std::size_t maxBytes;
    std::vector<PackedWrite> expected;
  };
  // The first case traces as follows: 32 records of 32 bytes fill exactly 1024, covering records
  // 0..31, and the remaining 8 give 256 bytes at 0x1040004 + 0x400 = 0x1040404. With 27-byte
  // records the expected lengths are rounded up to whole 4-byte words. For example, 37 records
  // make 999 bytes, which are sent as 1000, and the next command starts at 0x10403EB. With a size
  // of 107, three records (81 bytes, padded to 84) fit, but a fourth would need 108.
  const Case cases[] = {
      {"records that follow each other fill commands up to the size",
       Contiguous(0x1040004, 32, 40),
       1024,
       {{0x1040004, 1024, 0, 31}, {0x1040404, 256, 32, 39}}},
      {"a size that is no multiple of the records leaves the rest to the next command",
       Contiguous(0x1040004, 32, 5),
       100,
       {{0x1040004, 96, 0, 2}, {0x1040064, 64, 3, 4}}},
      {"size 0: one command per record, as without packing",
       Contiguous(0x1040004, 16, 3),
       0,
       {{0x1040004, 16, 0, 0}, {0x1040014, 16, 1, 1}, {0x1040024, 16, 2, 2}}},
      {"a record larger than the size goes alone",
       {Rec(0x1040004, 16), Rec(0x1040014, 252), Rec(0x1040110, 16)},
       64,
       {{0x1040004, 16, 0, 0}, {0x1040014, 252, 1, 1}, {0x1040110, 16, 2, 2}}},
      {"a gap ends a command",
       {Rec(0x1040004, 16), Rec(0x1040018, 16), Rec(0x1040028, 16)},
       1024,
       {{0x1040004, 16, 0, 0}, {0x1040018, 32, 1, 2}}},
      {"records in falling address order are not joined",
       {Rec(0x1040014, 16), Rec(0x1040004, 16)},
       1024,
       {{0x1040014, 16, 0, 0}, {0x1040004, 16, 1, 1}}},
      // 5 bytes are sent as 8 (FF FF FF after them): a record after the
      // padding joins, and so does one right after the data (or inside the
      // padding, the bytes before it left FF); the command is padded once.
      {"records after the data or its padding join, padded once at the end",
       {Rec(0x1040004, 5), Rec(0x104000C, 16), Rec(0x104001C, 3), Rec(0x104001F, 4),
        Rec(0x1040024, 1)},
       1024,
       {{0x1040004, 36, 0, 4}}},
      {"records of 27 bytes join however they fall on words",
       Contiguous(0x1040004, 27, 40),
       1024,
       {{0x1040004, 1000, 0, 36}, {0x10403EB, 84, 37, 39}}},
      {"a record past the padding ends a command",
       {Rec(0x1040004, 5), Rec(0x104000D, 4)},
       1024,
       {{0x1040004, 8, 0, 0}, {0x104000D, 4, 1, 1}}},
      {"a record that reaches back into the data ends a command",
       {Rec(0x1040004, 6), Rec(0x1040009, 4)},
       1024,
       {{0x1040004, 8, 0, 0}, {0x1040009, 4, 1, 1}}},
      {"the size counts the padding at the end",
       Contiguous(0x1040004, 27, 4),
       108,
       {{0x1040004, 108, 0, 3}}},
      {"and a joined record whose padding passes the size goes to the next command",
       Contiguous(0x1040004, 27, 4),
       107,
       {{0x1040004, 84, 0, 2}, {0x1040055, 28, 3, 3}}},
      {"nor does a joined command's padding cross into the next sector",
       {Rec(0x107FFE0, 27), Rec(0x107FFFB, 6)},
       1024,
       {{0x107FFE0, 28, 0, 0}, {0x107FFFB, 8, 1, 1}}},
      {"pieces without data between records do not end a command",
       {Rec(0, 0), Rec(0x1040004, 16), Rec(0, 0), Rec(0x1040014, 16), Rec(0x1040004, 0)},
       1024,
       {{0x1040004, 32, 1, 3}}},
      {"no command crosses into the next sector",
       Contiguous(0x107FFC0, 32, 4),
       1024,
       {{0x107FFC0, 64, 0, 1}, {0x1080000, 64, 2, 3}}},
      {"nor into the end of the firmware area",
       Contiguous(0x10FFFE0, 32, 2),
       1024,
       {{0x10FFFE0, 32, 0, 0}, {0x1100000, 32, 1, 1}}},
      {"a record across a sector end goes alone",
       {Rec(0x107FFF0, 32), Rec(0x1080010, 32), Rec(0x1080030, 32)},
       1024,
       {{0x107FFF0, 32, 0, 0}, {0x1080010, 64, 1, 2}}},
      {"a record on the marker word is never joined",
       {Rec(0x1040000, 4), Rec(0x1040004, 16), Rec(0x1040014, 16)},
       1024,
       {{0x1040000, 4, 0, 0}, {0x1040004, 32, 1, 2}}},
      {"nor is anything that would reach into it from the sector below",
       {Rec(0x103FFF8, 8), Rec(0x1040000, 4)},
       1024,
       {{0x103FFF8, 8, 0, 0}, {0x1040000, 4, 1, 1}}},
      {"records outside the sectors go alone",
       Contiguous(0x1000000, 16, 2),
       1024,
       {{0x1000000, 16, 0, 0}, {0x1000010, 16, 1, 1}}},
      {"the largest size one request frame carries",
       Contiguous(0x1040004, 248, 7),
       kMaxPackedBytes,
       {{0x1040004, 1488, 0, 5}, {0x10405D4, 248, 6, 6}}},
  };
  // The cases are independent: each calls PackRecords afresh on its own records, so the order of
  // the table does not matter.
  for (const Case& c : cases) {
    // A failure report names the case, since one test body checks every row.
    SCOPED_TRACE(c.name);
    // The whole vector is compared, so an extra, missing or reordered command fails the case as
    // well as a wrong length.
    EXPECT_EQ(PackRecords(c.records, c.maxBytes), c.expected);
  }
}

}  // namespace
}  // namespace quorv
