#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "firmware/image_catalogue.h"

namespace quorv {

std::filesystem::path ProgramDirectory() {
  // The running module's own file name, in wide characters so that a folder
  // name outside the ANSI code page survives. The buffer grows for paths
  // longer than the classic 260-character limit.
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

}  // namespace quorv
