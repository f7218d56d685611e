/*
 * Builds the port list's entries and translates between what the list shows, what the settings
 * keep and the device path to open. The entries come from ComPortEntries on Windows and from the
 * serial-port catalogue elsewhere. RestoreStoredPort then picks the stored selection, appending an
 * entry when needed, and ReadPortChoice and PortPathFor turn a later selection or typed text back
 * into a path.
 */
#include "app/port_choices.h"

#include <algorithm>

#include "link/com_ports.h"
#include "link/link_startup.h"

namespace quorv {
namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text made only of spaces and tabs trims to an empty string.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

PortEntry MakePortEntry(const PortInfo& info) {
  if (info.description.empty()) return {info.path, info.path};
  return {info.path, info.path + " (" + info.description + ")"};
}

std::vector<PortEntry> ComPortEntries(const std::vector<PortInfo>& present) {
  constexpr int kFixedPorts = 19;
  std::vector<PortEntry> entries;
  entries.reserve(kFixedPorts + present.size());
  for (int index = 0; index < kFixedPorts; ++index) {
    entries.push_back({ComDevicePath(index), "COM" + std::to_string(index + 1)});
  }
  std::vector<std::pair<int, const PortInfo*>> above;
  for (const PortInfo& info : present) {
    const int number = ComPortNumber(info.path);
    // A port for which ComPortNumber gives 0 is skipped, so it appears in no entry.
    if (number == 0) continue;
    if (number > kFixedPorts) {
      above.emplace_back(number, &info);
    } else {
      // COM3, number 3, relabels entries[2] and keeps its fixed path ComDevicePath(2).
      entries[static_cast<std::size_t>(number - 1)].label = MakePortEntry(info).label;
    }
  }
  std::sort(above.begin(), above.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [number, info] : above) {
    // number - 1 follows the fixed entries' rule that index 0 is COM1.
    entries.push_back({ComDevicePath(number - 1), MakePortEntry(*info).label});
  }
  return entries;
}

std::vector<PortEntry> PlatformPortEntries() {
#ifdef _WIN32
  return ComPortEntries(ListSerialPorts());
#else
  std::vector<PortEntry> entries;
  for (const PortInfo& info : ListSerialPorts()) entries.push_back(MakePortEntry(info));
  return entries;
#endif
}

int RestoreStoredPort(std::vector<PortEntry>& entries, int byIndex, int storedIndex,
                      const std::string& storedPath) {
  // Only indices below byIndex are taken on their own; with byIndex 0 this test never passes.
  if (storedIndex >= 0 && storedIndex < byIndex) return storedIndex;
  // Without a stored path the stored index is returned as it is, which may be -1 or beyond the
  // list.
  if (storedPath.empty()) return storedIndex;
  const int found = FindPortEntry(entries, storedPath);
  if (found >= 0) return found;
  // The added entry is labelled with PortDisplayName of the path and its index is returned, so the
  // caller's entries grow by one.
  entries.push_back({storedPath, PortDisplayName(storedPath)});
  return static_cast<int>(entries.size()) - 1;
}

int FindPortEntry(const std::vector<PortEntry>& entries, const std::string& text) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].path == text || entries[i].label == text) return static_cast<int>(i);
  }
  return -1;
}

PortChoice ReadPortChoice(const std::vector<PortEntry>& entries, int selectedIndex,
                          const std::string& boxText) {
  const bool inList = selectedIndex >= 0 && selectedIndex < static_cast<int>(entries.size());
  const auto entryAt = [&](int index) {
    return PortChoice{index, entries[static_cast<std::size_t>(index)].path};
  };
  // Without typed paths the box text is ignored, and a selection outside the list gives index -1
  // and an empty path.
  if (!kPortListTakesTypedPaths) return inList ? entryAt(selectedIndex) : PortChoice{};

  // The box may show the selected entry, another entry typed by hand, or a
  // device path that is not in the list.
  const std::string text = Trimmed(boxText);
  if (inList && text == entries[static_cast<std::size_t>(selectedIndex)].label) {
    return entryAt(selectedIndex);
  }
  if (text.empty()) return {};
  const int found = FindPortEntry(entries, text);
  if (found >= 0) return entryAt(found);
  // Unmatched text is taken as a device path: a box holding " /dev/pts/3 " gives index -1 and path
  // "/dev/pts/3".
  return {-1, text};
}

std::string PortPathFor(const std::vector<PortEntry>& entries, int index, const std::string& path) {
  if (index >= 0 && index < static_cast<int>(entries.size())) {
    return entries[static_cast<std::size_t>(index)].path;
  }
  return path;
}

std::string PortDisplayName(const std::string& path) {
  constexpr std::string_view kWin32DevicePrefix = "\\\\.\\";
  if (path.starts_with(kWin32DevicePrefix)) return path.substr(kWin32DevicePrefix.size());
  return path;
}

}  // namespace quorv
