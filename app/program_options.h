// What both quorvsetup programs (the Qt window and the one of the system's
// own controls on Windows) take from outside: the help text they print and
// the image folder named in the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorv {

// Which window the help describes: they differ in the port's name, the
// picture format, the options the toolkit adds and where settings live.
enum class DialogWindowKind { kQt, kWin32 };

#ifdef _WIN32
inline constexpr DialogWindowKind kThisDialogWindow = DialogWindowKind::kWin32;
#else
inline constexpr DialogWindowKind kThisDialogWindow = DialogWindowKind::kQt;
#endif

// The text for --help and for a refused command line.
std::string DialogUsage(DialogWindowKind kind);

// The folder QUORV_IMAGES names, or nothing when it is unset or empty (the
// images are then looked for in the default places).
std::optional<std::filesystem::path> ImageDirectoryFromEnvironment();

}  // namespace quorv
