// Running the S-record tools of binutils and srecord from tests, to make and
// read back images with programs other than our own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorv::test {

// True when `program` can be started from the PATH.
bool ToolAvailable(const std::string& program);
// Runs a shell command line; true when it exits with 0. Output is discarded.
bool RunShell(const std::string& commandLine);
// The path in single quotes for the shell.
std::string Quoted(const std::filesystem::path& path);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::string ReadText(const std::filesystem::path& path);

// Repeatable pseudo-random bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed);

// `objcopy -I srec -O binary` of the file, gaps filled with FF as in erased
// flash; the image starts at the lowest address the file holds.
std::optional<std::vector<std::uint8_t>> SrecToBinary(const std::filesystem::path& srec);

}  // namespace quorv::test
