#include "app/port_choices.h"

#include "link/link_startup.h"

namespace quorv {
namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

PortEntry MakePortEntry(const PortInfo& info) {
  if (info.description.empty()) return {info.path, info.path};
  return {info.path, info.path + " (" + info.description + ")"};
}

std::vector<PortEntry> PlatformPortEntries() {
  std::vector<PortEntry> entries;
#ifdef _WIN32
  for (int index = 0; index < 19; ++index) {
    entries.push_back({ComDevicePath(index), "COM" + std::to_string(index + 1)});
  }
#else
  for (const PortInfo& info : ListSerialPorts()) entries.push_back(MakePortEntry(info));
#endif
  return entries;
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
  return {-1, text};
}

std::string PortPathFor(const std::vector<PortEntry>& entries, int index,
                        const std::string& path) {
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
