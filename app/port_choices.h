// The entries of the port list. On Windows the fixed COM1 to COM19; elsewhere
// the serial devices present, each with the adapter's name when the system
// gives one, and whatever device path the user types or stored last.
#pragma once

#include <string>
#include <vector>

#include "link/port_catalogue.h"

namespace quorv {

struct PortEntry {
  std::string path;   // what the link opens
  std::string label;  // what the list shows
};

// A list that lets the user type a device path (a pseudo-terminal, say).
#ifdef _WIN32
inline constexpr bool kPortListTakesTypedPaths = false;
#else
inline constexpr bool kPortListTakesTypedPaths = true;
#endif

// "/dev/ttyUSB0 (FT232R USB UART)", or the bare path without a description.
PortEntry MakePortEntry(const PortInfo& info);
// COM1 to COM19 on Windows; the serial-port catalogue elsewhere.
std::vector<PortEntry> PlatformPortEntries();

// The entry whose path or label is `text`, or -1.
int FindPortEntry(const std::vector<PortEntry>& entries, const std::string& text);

// A port chosen in the list: its index (-1 for none or a typed path) and the
// device path beside it.
struct PortChoice {
  int index = -1;
  std::string path;
};

// What the list shows: the selected index and the text in its box.
PortChoice ReadPortChoice(const std::vector<PortEntry>& entries, int selectedIndex,
                          const std::string& boxText);

// The device to open for a stored or taken choice: the entry's path when the
// index is inside the list, else the path kept beside it.
std::string PortPathFor(const std::vector<PortEntry>& entries, int index,
                        const std::string& path);

// The port as the user knows it: "COM3" for the Windows path "\\.\COM3".
std::string PortDisplayName(const std::string& path);

}  // namespace quorv
