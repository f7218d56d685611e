/*
 * Writes output on Windows into a new temporary file beside the target, flushes it, checks the
 * target again and moves the temporary over it. Every failure after the temporary exists goes
 * through fail, which deletes it, so no temporary is left behind.
 */
#include <atomic>
#include <string>

#include "firmware/output_file.h"
#include "link/system_message_win32.h"
#include "link/windows_system.h"

namespace quorv {
namespace {

namespace fs = std::filesystem;
using Kind = OutputFileProblem::Kind;

OutputFileProblem SystemProblem(DWORD error) {
  return OutputFileProblem{Kind::kSystem, SystemMessage(error)};
}

}  // namespace

std::optional<OutputFileProblem> WriteOutputFile(const fs::path& path, std::string_view bytes,
                                                 bool replace) {
  if (auto problem = CheckOutputFile(path, replace)) return problem;
  // Atomic, so threads of one process get distinct names; the process id keeps processes apart.
  static std::atomic<unsigned> counter{0};
  fs::path temporary = path;
  // "out.bin" becomes, for example, "out.bin.1234.0.tmp" in the same folder.
  temporary +=
      "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) + ".tmp";
  // CREATE_NEW: never an existing file, nor a link someone placed there.
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemProblem(GetLastError());
  auto fail = [&](DWORD error) {
    DeleteFileW(temporary.c_str());
    return SystemProblem(error);
  };
  while (!bytes.empty()) {
    // At most 1 MiB (1048576 bytes) per call, so the count always fits a DWORD.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return fail(error);
    }
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return fail(error);
  }
  CloseHandle(file);
  // The target may have changed while the bytes were written.
  if (auto problem = CheckOutputFile(path, replace)) {
    DeleteFileW(temporary.c_str());
    return problem;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target, which is turned into
  // kExists below.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(temporary.c_str(), path.c_str(), flags)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      DeleteFileW(temporary.c_str());
      return OutputFileProblem{Kind::kExists, "exists"};
    }
    return fail(error);
  }
  return std::nullopt;
}

}  // namespace quorv
