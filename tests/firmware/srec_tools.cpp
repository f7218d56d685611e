/*
 * Runs external commands through the shell and gives tests small file, random-data and S-record
 * helpers. SrecToBinary ties them together: it quotes both paths, runs objcopy through RunShell,
 * and reads the result back with ReadBytes.
 */
#include "tests/firmware/srec_tools.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace quorv::test {

std::string Quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  // Each embedded quote closes the quoting, adds an escaped quote and reopens it, so a'b becomes
  // 'a'\''b'.
  for (char c : path.string()) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool RunShell(const std::string& commandLine) {
  // Both output streams are discarded, so only the exit status reaches the caller.
  return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

bool ToolAvailable(const std::string& program) {
  return RunShell("command -v " + program);
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  // The same seed always gives the same bytes, each the low 8 bits of one generator output.
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

std::optional<std::vector<std::uint8_t>> SrecToBinary(const std::filesystem::path& srec) {
  std::filesystem::path bin = srec;
  // The output goes beside the input with ".bin" appended and is not removed afterwards.
  bin += ".bin";
  if (!RunShell("objcopy -I srec -O binary --gap-fill 0xff " + Quoted(srec) + " " + Quoted(bin))) {
    // A failing objcopy, or no objcopy at all, gives nullopt rather than empty bytes.
    return std::nullopt;
  }
  return ReadBytes(bin);
}

}  // namespace quorv::test
