// Image files next to the program: one file per released version, named
// base + '.' + three decimal digits (QVXPQ3FW.105 is release 1.05).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quorv {

inline constexpr std::string_view kFirmwareImageBase = "QVXPQ3FW";  // S-record firmware
inline constexpr std::string_view kLogicImageBase = "COPJED20";     // JEDEC logic, usual
inline constexpr std::string_view kLogicImageBaseAlt = "COPJED21";  // JEDEC logic, other

// Directory of the running executable as the operating system reports it; the
// working directory plays no part. Empty when the platform cannot tell, and
// then no image is found and no image path is built.
std::filesystem::path ProgramDirectory();

// Names of the directory's entries that may be images of `base`, as the
// platform lists them: every entry on POSIX; on Windows what the system's
// wildcard search yields for base + ".???". FindNewestVersion applies the
// exact name rule to each. Empty when the directory cannot be read.
std::vector<std::filesystem::path::string_type> ImageCandidateNames(
    const std::filesystem::path& directory, std::string_view base);

// Largest version among the directory's entries (files and directories alike)
// named exactly base + '.' + three decimal digits, the base compared as the
// platform compares file names; 0 when there is none. 0..999.
std::uint16_t FindNewestVersion(std::string_view base, const std::filesystem::path& directory);
std::uint16_t FindNewestVersion(std::string_view base);  // in ProgramDirectory()

// directory / (base + '.' + three digits) for versions 1..255; the empty path
// for 0 and above 255.
std::filesystem::path MakeImagePath(std::string_view base, std::uint16_t version,
                                    const std::filesystem::path& directory);
std::filesystem::path MakeImagePath(std::string_view base, std::uint16_t version);

// Where images are looked for when no directory is named, in order: the
// program's own directory, then the installed images folder, found from the
// program's directory (bin/../share/quorvaccess/images) so that an installed
// tree still works after it has been moved.
std::vector<std::filesystem::path> ImageSearchDirectories(const std::filesystem::path& programDir);

// The directory images are taken from: `named` (--images, QUORV_IMAGES) when it
// is not empty; else the first of ImageSearchDirectories(ProgramDirectory())
// that holds a firmware or logic image; else the program's directory, so that
// "no image" names the place a user would look first.
std::filesystem::path ResolveImageDirectory(const std::filesystem::path& named);
std::filesystem::path ResolveImageDirectory(const std::filesystem::path& named,
                                            const std::filesystem::path& programDir);

// The version a file name carries in its three-digit extension (".105"),
// whatever its base, for versions 1..255; the same rule as the catalogue's.
std::optional<std::uint16_t> VersionInImageName(const std::filesystem::path& path);

}  // namespace quorv
