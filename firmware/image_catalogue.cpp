/*
 * Finds firmware and logic image files by name, picks the newest three-digit version among them,
 * builds image paths and chooses the directory images are read from. ResolveImageDirectory walks
 * ImageSearchDirectories in order and asks FindNewestVersion of each for any of the three bases.
 * FindNewestVersion lists entries through ImageCandidateNames and tests each with VersionOfName,
 * which matches the base and then reads the extension with ExtensionVersion. VersionInImageName
 * and MakeImagePath hold to the same 1..255 range, so a name one builds is a name the other
 * accepts.
 */
#include "firmware/image_catalogue.h"

#include <string>
#include <system_error>

#include "loader/identity.h"

namespace quorv {
namespace {

using NativeChar = std::filesystem::path::value_type;

// Off Windows this returns its argument unchanged, so the base compares case-sensitively there.
NativeChar FoldCase(NativeChar c) {
#ifdef _WIN32
  // File names on Windows compare without regard to case; the base names are ASCII.
  if (c >= 'a' && c <= 'z') return static_cast<NativeChar>(c - 'a' + 'A');
#endif
  return c;
}

bool IsDigit(NativeChar c) {
  return c >= '0' && c <= '9';
}

// The version of a ".NNN" extension (four characters); 0 when it is none.
std::uint16_t ExtensionVersion(const NativeChar* ext) {
  // Reads ext[0..3] unchecked; every caller first makes sure four characters are there. ".105"
  // gives 105; ".000" gives 0, the same as no version.
  if (ext[0] != '.' || !IsDigit(ext[1]) || !IsDigit(ext[2]) || !IsDigit(ext[3])) return 0;
  return static_cast<std::uint16_t>((ext[1] - '0') * 100 + (ext[2] - '0') * 10 + (ext[3] - '0'));
}

// The version an entry name stands for: its three-digit extension when the
// name is exactly base + '.' + three digits, else 0.
std::uint16_t VersionOfName(const std::filesystem::path::string_type& name, std::string_view base) {
  // The length test comes first, so neither the loop nor ExtensionVersion reads past the name:
  // "QVXPQ3FW.105" has 12 characters, 8 of base plus 4.
  if (name.size() != base.size() + 4) return 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (FoldCase(name[i]) != FoldCase(static_cast<NativeChar>(base[i]))) return 0;
  }
  return ExtensionVersion(name.data() + base.size());
}

}  // namespace

#ifndef _WIN32
// The Windows listing, a wildcard search, lives in program_dir_win32.cpp.
std::vector<std::filesystem::path::string_type> ImageCandidateNames(
    const std::filesystem::path& directory, std::string_view /*base*/) {
  std::vector<std::filesystem::path::string_type> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  // An unreadable directory, or one that goes away while listed, holds no images.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Only the last component is kept, as VersionOfName compares the bare name.
    names.push_back(it->path().filename().native());
  }
  return names;
}
#endif

std::uint16_t FindNewestVersion(std::string_view base, const std::filesystem::path& directory) {
  // An empty directory, as when ProgramDirectory cannot tell, finds nothing instead of listing
  // anything.
  if (directory.empty()) return 0;
  std::uint16_t newest = 0;
  for (const auto& name : ImageCandidateNames(directory, base)) {
    const std::uint16_t version = VersionOfName(name, base);
    // Only the largest survives, so two names for one version (case differing on Windows) do no
    // harm.
    if (version > newest) newest = version;
  }
  return newest;
}

std::uint16_t FindNewestVersion(std::string_view base) {
  return FindNewestVersion(base, ProgramDirectory());
}

std::filesystem::path MakeImagePath(std::string_view base, std::uint16_t version,
                                    const std::filesystem::path& directory) {
  // The same 1..255 range that VersionInImageName accepts; a version outside it yields no path.
  if (version == 0 || version > 255 || directory.empty()) return {};
  return directory / (std::string(base) + "." + FormatVersionDigits(version));
}

std::filesystem::path MakeImagePath(std::string_view base, std::uint16_t version) {
  return MakeImagePath(base, version, ProgramDirectory());
}

std::vector<std::filesystem::path> ImageSearchDirectories(const std::filesystem::path& programDir) {
  if (programDir.empty()) return {};
  // lexically_normal folds the relative step, ".." included, into a plain path.
  return {programDir, (programDir / QUORV_IMAGES_FROM_PROGRAM_DIR).lexically_normal()};
}

std::filesystem::path ResolveImageDirectory(const std::filesystem::path& named) {
  return ResolveImageDirectory(named, ProgramDirectory());
}

std::filesystem::path ResolveImageDirectory(const std::filesystem::path& named,
                                            const std::filesystem::path& programDir) {
  // A named directory is used even when it holds no image.
  if (!named.empty()) return named;
  for (const auto& directory : ImageSearchDirectories(programDir)) {
    // Any one of the three bases is enough; the first directory in search order that has one wins.
    if (FindNewestVersion(kFirmwareImageBase, directory) != 0 ||
        FindNewestVersion(kLogicImageBase, directory) != 0 ||
        FindNewestVersion(kLogicImageBaseAlt, directory) != 0) {
      return directory;
    }
  }
  // Reached also when programDir is empty, which then returns the empty path.
  return programDir;
}

std::optional<std::uint16_t> VersionInImageName(const std::filesystem::path& path) {
  const auto ext = path.extension().native();
  // extension() includes the dot, so ".105" is exactly four characters.
  if (ext.size() != 4) return std::nullopt;
  const std::uint16_t version = ExtensionVersion(ext.c_str());
  // Refuses ".000" and 256..999, matching what MakeImagePath builds.
  if (version < 1 || version > 255) return std::nullopt;
  return version;
}

}  // namespace quorv
