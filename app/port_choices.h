// The entries of the port list. On Windows COM1 to COM19, then any port
// present above them; elsewhere the serial devices present and whatever
// device path the user types or stored last. A present port shows the
// adapter's name when the system gives one.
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

// Entries that a stored index alone chooses: COM1 to COM19 on Windows, kept
// in place whether present or not so that the index keeps its meaning.
// Entries after them are chosen by their stored path.
#ifdef _WIN32
inline constexpr int kPortsChosenByIndex = 19;
#else
inline constexpr int kPortsChosenByIndex = 0;
#endif

// "/dev/ttyUSB0 (FT232R USB UART)", or the bare path without a description.
PortEntry MakePortEntry(const PortInfo& info);
// The Windows list for the COM ports present: COM1 to COM19 (\\.\COMn), the
// present ones with their descriptions, then the present ports above COM19
// in number order (adapters are often given one).
std::vector<PortEntry> ComPortEntries(const std::vector<PortInfo>& present);
// ComPortEntries of the ports present on Windows; the serial-port catalogue
// elsewhere.
std::vector<PortEntry> PlatformPortEntries();

// The index to select for a stored port, the entries' first `byIndex` being
// chosen by the stored index alone. Any other stored port is found by its
// path; one the list lacks (an adapter not plugged in, a typed device path)
// is added at the end so that it comes back selected and a Connect says
// what is wrong with it. Without a stored path the index stays as stored.
int RestoreStoredPort(std::vector<PortEntry>& entries, int byIndex, int storedIndex,
                      const std::string& storedPath);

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
std::string PortPathFor(const std::vector<PortEntry>& entries, int index, const std::string& path);

// The port as the user knows it: "COM3" for the Windows path "\\.\COM3".
std::string PortDisplayName(const std::string& path);

}  // namespace quorv
