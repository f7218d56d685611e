/*
 * Saves and loads the simulator state as JSON through nlohmann::json. The flash becomes runs of
 * non-0xFF bytes with hex addresses, and the EPLD becomes its ISP flag, UES and rows as bit text.
 * SimStateFromJson parses into a fresh SimState and replaces the caller's state only when every
 * part is valid. FirmwareWord and LogicWord derive the identify reply's words from the flash and
 * the UES.
 */
#include "sim/sim_state.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace quorv {

using nlohmann::json;

namespace {

constexpr const char* kFormatName = "quorvsim-state";
constexpr int kFormatVersion = 1;

// Two uppercase digits per byte: {0x0A, 0xFF} gives "0AFF".
std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string AddressText(std::uint32_t address) {
  char text[16];
  // For example, 0x01040000; its ten characters and the terminator fit the buffer.
  std::snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

// Accepts "0x..." hex text or a plain number.
bool ParseAddress(const json& value, std::uint32_t& address) {
  // Only non-negative integer JSON numbers pass; negative numbers and fractions are refused.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > 0xFFFFFFFFu) return false;
    address = static_cast<std::uint32_t>(n);
    return true;
  }
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  // Text needs the 0x prefix and one to eight hex digits, so "0x" alone and plain decimal text are
  // refused.
  std::size_t i = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0;
  if (i == 0 || text.size() - i > 8) return false;
  std::uint32_t n = 0;
  for (; i < text.size(); ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    n = (n << 4) | static_cast<std::uint32_t>(d);
  }
  address = n;
  return true;
}

// Runs are written in order with Set, so a later overlapping run wins. The first error stops
// parsing and leaves the earlier runs in the target, which the caller then discards.
std::string ParseFlash(const json& runs, SimFlash& flash) {
  if (!runs.is_array()) return "\"flash\" must be an array";
  for (const json& run : runs) {
    std::uint32_t address = 0;
    if (!run.is_object() || !run.contains("address") || !ParseAddress(run["address"], address)) {
      return "a flash run needs an \"address\" such as \"0x01040000\"";
    }
    if (!run.contains("bytes") || !run["bytes"].is_string()) {
      return "a flash run needs \"bytes\" as hex text";
    }
    const std::string hex = run["bytes"].get<std::string>();
    if (hex.size() % 2 != 0) return "flash run at " + AddressText(address) + ": odd hex length";
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int hi = HexDigit(hex[2 * i]);
      const int lo = HexDigit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return "flash run at " + AddressText(address) + ": not hex";
      bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Checked before any Set, so a run reaching past kSimFlashEnd writes nothing.
    if (!SimFlash::Contains(address, bytes.size())) {
      return "flash run at " + AddressText(address) + " lies outside the sectors";
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      flash.Set(static_cast<std::uint32_t>(address + i), bytes[i]);
    }
  }
  return {};
}

std::string ParseEpld(const json& epld, SimEpld& out) {
  if (!epld.is_object()) return "\"epld\" must be an object";
  if (epld.contains("isp")) {
    if (!epld["isp"].is_boolean()) return "\"epld.isp\" must be true or false";
    out.isp = epld["isp"].get<bool>();
  }
  if (epld.contains("rows")) {
    const json& rows = epld["rows"];
    // All rows are required when the key is present; a partial list is refused.
    if (!rows.is_array() || rows.size() != kSimFuseRows) {
      return "\"epld.rows\" must hold 134 rows";
    }
    for (std::size_t r = 0; r < kSimFuseRows; ++r) {
      if (!rows[r].is_string() || !IsBitText(rows[r].get<std::string>(), kSimFuseRowChars)) {
        return "EPLD row " + std::to_string(r) + " is not 240 characters '0'/'1'";
      }
      out.rows[r] = rows[r].get<std::string>();
    }
  }
  if (epld.contains("ues")) {
    if (!epld["ues"].is_string() || !IsBitText(epld["ues"].get<std::string>(), kSimUesChars)) {
      return "\"epld.ues\" is not 120 characters '0'/'1'";
    }
    out.ues = epld["ues"].get<std::string>();
  }
  return {};
}

}  // namespace

bool IsValidSimSerial(const std::string& serial) {
  return serial.size() == 8 || serial.size() == 10;
}

std::uint16_t SimState::FirmwareWord() const {
  // Without this exact marker, as on flash that reads 0xFF there, the firmware word is 0.
  const std::uint8_t marker[4] = {0xAA, 0x55, 0x55, 0xAA};
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (flash.At(kSimFirmwareMarkerAddress + i) != marker[i]) return 0;
  }
  // Big-endian: bytes 0x01 0x23 give 0x0123.
  return static_cast<std::uint16_t>(flash.At(kSimFirmwareWordAddress) << 8 |
                                    flash.At(kSimFirmwareWordAddress + 1));
}

std::uint16_t SimState::LogicWord() const {
  if (epld.UesErased()) return 0;
  const std::string chars = BitTextToChars(epld.ues);
  std::uint16_t word = 0;
  // Characters 6 to 9 of the decoded UES must be digits. "1234" there gives 1234; any other
  // character gives 0.
  for (std::size_t i = 6; i < 10; ++i) {
    if (chars[i] < '0' || chars[i] > '9') return 0;
    word = static_cast<std::uint16_t>(word * 10 + (chars[i] - '0'));
  }
  return word;
}

std::string SimStateToJson(const SimState& state) {
  json flash = json::array();
  // Only runs of non-0xFF bytes are written, so 0xFF bytes are left out of the file.
  for (const SimFlash::Run& run : state.flash.ProgrammedRuns()) {
    flash.push_back({{"address", AddressText(run.address)}, {"bytes", HexText(run.bytes)}});
  }
  json doc = {
      {"format", kFormatName},
      {"formatVersion", kFormatVersion},
      {"identity", {{"serialNumber", state.serialNumber}, {"loaderVersion", state.loaderVersion}}},
      {"flash", flash},
      {"epld", {{"isp", state.epld.isp}, {"ues", state.epld.ues}, {"rows", state.epld.rows}}},
  };
  // Indented by two spaces, with a trailing newline.
  return doc.dump(2) + "\n";
}

std::string SimStateFromJson(const std::string& text, SimState& state) {
  // With exceptions turned off, invalid text yields a discarded value instead of throwing.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return "not valid JSON";
  if (!doc.is_object()) return "the state must be a JSON object";
  // format and formatVersion are optional; each is checked only when present.
  if (doc.contains("format") && doc["format"] != kFormatName) {
    return "not a simulator state (\"format\" is not \"quorvsim-state\")";
  }
  if (doc.contains("formatVersion") && doc["formatVersion"] != kFormatVersion) {
    return "unsupported \"formatVersion\" (this simulator reads version 1)";
  }
  // A fresh state: anything absent from the document keeps its default, not the caller's current
  // value.
  SimState loaded;
  if (doc.contains("identity")) {
    const json& id = doc["identity"];
    if (!id.is_object()) return "\"identity\" must be an object";
    if (id.contains("serialNumber")) {
      if (!id["serialNumber"].is_string()) return "\"identity.serialNumber\" must be text";
      loaded.serialNumber = id["serialNumber"].get<std::string>();
      if (!IsValidSimSerial(loaded.serialNumber)) {
        return "\"identity.serialNumber\" must have 8 or 10 characters";
      }
    }
    if (id.contains("loaderVersion")) {
      if (!id["loaderVersion"].is_number_unsigned() ||
          id["loaderVersion"].get<std::uint64_t>() > 0xFFFF) {
        return "\"identity.loaderVersion\" must be a number from 0 to 65535";
      }
      // The range check above makes this narrowing exact.
      loaded.loaderVersion = id["loaderVersion"].get<std::uint16_t>();
    }
  }
  if (doc.contains("flash")) {
    if (std::string error = ParseFlash(doc["flash"], loaded.flash); !error.empty()) return error;
  }
  if (doc.contains("epld")) {
    if (std::string error = ParseEpld(doc["epld"], loaded.epld); !error.empty()) return error;
  }
  // The caller's state is replaced only after every section has parsed.
  state = std::move(loaded);
  return {};
}

std::string SaveSimState(const SimState& state, const std::filesystem::path& path) {
  // Written to path + ".tmp" and then renamed over path, so a failed write leaves the old file as
  // it was.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    // Opened inside a block so the stream is closed before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + temporary.string();
    out << SimStateToJson(state);
    out.flush();
    if (!out) return "cannot write " + temporary.string();
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    // Reuses the same error_code, and a failed remove is not reported beyond the rename error.
    std::filesystem::remove(temporary, error);
    return "cannot replace " + path.string();
  }
  return {};
}

std::string LoadSimState(const std::filesystem::path& path, SimState& state) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path.string();
  std::ostringstream text;
  text << in.rdbuf();
  // Errors are prefixed with the path, for example "state.json: not valid JSON".
  if (std::string error = SimStateFromJson(text.str(), state); !error.empty()) {
    return path.string() + ": " + error;
  }
  return {};
}

}  // namespace quorv
