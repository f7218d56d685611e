// The Windows port list and where stored ports come back in a list.
#include "app/port_choices.h"

#include <gtest/gtest.h>

namespace quorv::test {
namespace {

// COM1 to COM19 are always listed, 19 entries even for no ports, and ports above them are added in
// ascending number; LPT1 is dropped. Here 19 + COM21 + COM34 gives 21 entries, each labelled with
// its description in brackets when it has one.
TEST(PortEntriesTest, ComListKeepsCom1ToCom19AndAddsPortsAboveInOrder) {
  const std::vector<PortEntry> entries = ComPortEntries({
      {"COM3", "USB Serial Port, USB 0403:6001"},
      {"COM34", ""},
      {"COM1", "Communications Port"},
      {"COM21", "USB-SERIAL CH340, USB 1a86:7523"},
      {"LPT1", "not a COM port"},
  });
  ASSERT_EQ(entries.size(), 21u);
  const std::pair<std::size_t, PortEntry> expected[] = {
      {0, {"\\\\.\\COM1", "COM1 (Communications Port)"}},
      {1, {"\\\\.\\COM2", "COM2"}},  // absent, kept so that stored index 1 still means COM2
      {2, {"\\\\.\\COM3", "COM3 (USB Serial Port, USB 0403:6001)"}},
      {18, {"\\\\.\\COM19", "COM19"}},
      {19, {"\\\\.\\COM21", "COM21 (USB-SERIAL CH340, USB 1a86:7523)"}},
      {20, {"\\\\.\\COM34", "COM34"}},
  };
  for (const auto& [index, entry] : expected) {
    EXPECT_EQ(entries[index].path, entry.path) << index;
    EXPECT_EQ(entries[index].label, entry.label) << index;
  }
  EXPECT_EQ(ComPortEntries({}).size(), 19u);
}

// RestoreStoredPort is called with 19 as its second argument. A stored index of 19 or more is
// looked up by path, and a path that is not in the list is appended at the end; an index below 19
// is returned as stored; -1 stays -1; an index with an empty path is returned unchanged and
// nothing is added.
TEST(PortEntriesTest, StoredPortsComeBackByIndexOrByPath) {
  struct Case {
    const char* what;
    int storedIndex;
    std::string storedPath;
    int index;
    std::string addedPath;  // the entry added at the end, if any
  } cases[] = {
      {"COM1 to COM19 by index, whatever the path", 2, "\\\\.\\COM7", 2, ""},
      {"above COM19 by path, where it is now", 22, "\\\\.\\COM34", 20, ""},
      {"above COM19 and unplugged: added", 19, "\\\\.\\COM40", 21, "\\\\.\\COM40"},
      {"no selection stays none", -1, "", -1, ""},
      {"index past the list without a path", 40, "", 40, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, because one case appends an entry.
    std::vector<PortEntry> entries = ComPortEntries({{"COM21", "USB Serial Port"}, {"COM34", ""}});
    const std::size_t before = entries.size();
    EXPECT_EQ(RestoreStoredPort(entries, 19, c.storedIndex, c.storedPath), c.index);
    if (c.addedPath.empty()) {
      EXPECT_EQ(entries.size(), before);
    } else {
      ASSERT_EQ(entries.size(), before + 1);
      EXPECT_EQ(entries.back().path, c.addedPath);
      EXPECT_EQ(entries.back().label, PortDisplayName(c.addedPath));
    }
  }
}

}  // namespace
}  // namespace quorv::test
