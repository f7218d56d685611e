// Where images are on Windows: the running module's directory, and the
// system's wildcard search over it.
#include <string>

#include "firmware/image_catalogue.h"
#include "link/windows_system.h"

namespace quorv {

std::filesystem::path ProgramDirectory() {
  // The running module's own file name (GetModuleFileName), in wide
  // characters so that a folder name outside the ANSI code page survives.
  // The buffer grows for paths longer than the classic 260-character limit.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(name.size());
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), size);
    if (n == 0) return {};
    if (n < size) {
      name.resize(n);
      break;
    }
    if (name.size() >= 32768) return {};  // longer than any Windows path
    name.resize(name.size() * 2);
  }
  return std::filesystem::path(name).parent_path();
}

std::vector<std::wstring> ImageCandidateNames(const std::filesystem::path& directory,
                                              std::string_view base) {
  // base + ".???": the system matches names without regard to case, and "?"
  // also matches nothing, so shorter extensions come back too; the caller's
  // exact rule turns those into 0. Base names are ASCII.
  std::wstring pattern = directory.native();
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern.append(base.begin(), base.end());
  pattern += L".???";

  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;  // nothing found, or no such directory
  // Files and directories alike: an entry is judged by its name only.
  do {
    names.emplace_back(entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

}  // namespace quorv
