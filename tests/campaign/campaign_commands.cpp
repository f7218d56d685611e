/*
 * Describes each quorvctl command the campaign runs. Each command has a generator that draws its
 * arguments and a claims check that compares the run's exit status and --json port object with the
 * simulator state after the run. The kCommands table joins each name to these functions, to
 * numbers and flags, and to predicates over the arguments and the exit status. CampaignCommands
 * exposes the table. The shared helpers at the end compare firmware areas and fuse rows with the
 * expected images and look up arguments. The claims read a PortRun's args, exit, port, before,
 * after, expected and dir.
 */
#include "tests/campaign/campaign_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

#include "firmware/flash_map.h"
#include "firmware/srecord.h"
#include "logic/jedec.h"

namespace quorv::campaign {
namespace {

using nlohmann::json;

std::string StatusOf(const json& port, const char* part) {
  // Yields an empty status when the port is not an object or has no such image or status. The
  // callers treat "" as no claim.
  if (!port.is_object() || !port.contains("images") || !port["images"].contains(part)) return {};
  const json& image = port["images"][part];
  return image.contains("status") ? image["status"].get<std::string>() : std::string();
}

bool Includes(const std::vector<std::string>& args, const char* part) {
  // Without --only, every part is included; with it, only the named part.
  const std::string only = ArgAfter(args, "--only");
  return only.empty() || only == part;
}

bool FlashBlank(const SimFlash& flash) {
  // A blank flash is one equal to a default-constructed SimFlash.
  return flash == SimFlash();
}

bool EpldErased(const SimEpld& epld) {
  // Erased means the UES is erased and every fuse row is all '1' characters.
  const std::string ones(kSimFuseRowChars, '1');
  return epld.UesErased() &&
         std::all_of(epld.rows.begin(), epld.rows.end(), [&](const auto& r) { return r == ones; });
}

// ---- update

std::vector<std::string> UpdateArgs(Draw& draw) {
  std::vector<std::string> args{"update"};
  if (draw.Chance(50)) args.push_back("--verify");
  // The packed variant is chosen by a second, nested draw, as is the --only part below.
  if (draw.Chance(30)) args.push_back(draw.Chance(50) ? "--packed" : "--packed=256");
  if (draw.Chance(30)) args.insert(args.end(), {"--only", draw.Chance(50) ? "firmware" : "logic"});
  return args;
}

void UpdateClaims(const PortRun& run, Findings& findings) {
  const bool firmware = Includes(run.args, "firmware");
  const bool logic = Includes(run.args, "logic");
  // An exit of 0 means every part that was asked for now holds its image.
  if (run.exit == 0) {
    if (firmware && !HoldsExpectedFirmware(run)) {
      findings.push_back("Truth: exit 0, but the firmware area is not the image with its marker");
    }
    if (logic && !HoldsExpectedLogic(run)) {
      findings.push_back("Truth: exit 0, but the EPLD does not hold the logic image");
    }
  }
  // The --json statuses are checked whatever the exit. A success status needs the image present,
  // and "skipped" is wrong for a part that was asked for.
  for (const char* part : {"firmware", "logic"}) {
    const std::string status = StatusOf(run.port, part);
    const bool holds =
        part == std::string("firmware") ? HoldsExpectedFirmware(run) : HoldsExpectedLogic(run);
    if ((status == "up-to-date" || status == "verified" || status == "programmed") && !holds) {
      findings.push_back(std::string("Truth: --json says ") + part + " " + status +
                         ", but the probe does not hold the image");
    }
    if (status == "skipped" && Includes(run.args, part)) {
      findings.push_back(std::string("Truth: --json says ") + part +
                         " skipped, but it was asked for");
    }
  }
}

// ---- erase

std::vector<std::string> EraseArgs(Draw&) {
  // --yes is always passed, so the run never waits on a confirmation.
  return {"erase", "--yes"};
}

void EraseClaims(const PortRun& run, Findings& findings) {
  if (run.exit == 0 && !FlashBlank(run.after.flash)) {
    findings.push_back("Truth: exit 0, but the flash is not blank");
  }
  if (run.exit == 0 && !EpldErased(run.after.epld)) {
    findings.push_back("Truth: exit 0, but the EPLD is not erased");
  }
  // The port is not an object when the run printed no document, and then only the exit-based
  // checks above apply.
  if (run.port.is_object()) {
    if (run.port.value("flashErased", false) && !FlashBlank(run.after.flash)) {
      findings.push_back("Truth: --json says flashErased, but the flash is not blank");
    }
    if (run.port.value("epldErased", false) && !EpldErased(run.after.epld)) {
      findings.push_back("Truth: --json says epldErased, but the EPLD is not erased");
    }
  }
}

// ---- netconfig

std::vector<std::string> NetconfigArgs(Draw& draw) {
  const auto octet = [&] { return std::to_string(draw.Between(1, 254)); };
  std::vector<std::string> args{"netconfig", "--ip",
                                "10." + octet() + "." + octet() + "." + octet()};
  if (draw.Chance(50)) args.insert(args.end(), {"--mask", "255.255.0.0"});
  if (draw.Chance(50)) args.insert(args.end(), {"--gateway", "10.0.0." + octet()});
  if (draw.Chance(30)) args.push_back("--force");
  return args;
}

std::array<std::uint8_t, 4> Quad(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
          static_cast<std::uint8_t>(d)};
}

void NetconfigClaims(const PortRun& run, Findings& findings) {
  // A refused netconfig (exit 2) must leave both the flash and the EPLD exactly as before.
  if (run.exit == 2 &&
      !(run.after.flash == run.before.flash && run.after.epld == run.before.epld)) {
    findings.push_back("Truth: netconfig refused (exit 2), but the probe changed");
  }
  if (run.exit != 0) return;
  std::string mask = ArgAfter(run.args, "--mask");
  std::string gateway = ArgAfter(run.args, "--gateway");
  // Each address sits at its offset from kSetupSector. The ip occupies bytes +8 to +11, the mask
  // +12 to +15 and the gateway +16 to +19. When --mask or --gateway is left out, the block must
  // hold the defaults chosen above.
  const struct {
    std::uint32_t offset;
    std::string text;
  } fields[] = {{8, ArgAfter(run.args, "--ip")},
                {12, mask.empty() ? "255.255.255.0" : mask},
                {16, gateway.empty() ? "255.255.255.255" : gateway}};
  for (const auto& field : fields) {
    const auto quad = Quad(field.text);
    // The loop stops at the first wrong byte, so each field gives at most one finding.
    for (std::uint32_t i = 0; i < 4; ++i) {
      if (run.after.flash.At(kSetupSector + field.offset + i) != quad[i]) {
        findings.push_back("Truth: exit 0, but the setup block does not hold " + field.text);
        break;
      }
    }
  }
  // Every byte from the last firmware sector's address up to the end of the firmware area must
  // read 0xFF.
  for (std::uint32_t a = FIRMWARE_SECTORS.back(); a < kFirmwareAreaEnd; ++a) {
    if (run.after.flash.At(a) != 0xFF) {
      findings.push_back(
          "Truth: exit 0, but the sector 0x10C0000 that the write erases is not blank");
      break;
    }
  }
}

// ---- verify

std::vector<std::string> VerifyArgs(Draw& draw) {
  std::vector<std::string> args{"verify"};
  if (draw.Chance(30)) args.insert(args.end(), {"--only", draw.Chance(50) ? "firmware" : "logic"});
  return args;
}

void VerifyClaims(const PortRun& run, Findings& findings) {
  const bool firmware = HoldsExpectedFirmware(run);
  const bool logic = HoldsExpectedLogic(run);
  // Exit 0 means every included part holds its image.
  if (run.exit == 0 &&
      ((Includes(run.args, "firmware") && !firmware) || (Includes(run.args, "logic") && !logic))) {
    findings.push_back("Truth: verify exit 0, but the probe does not hold the images");
  }
  // Only "matches" and "differs" are claims. Each must agree with the probe, and any other status
  // is not checked.
  for (const auto& [part, holds] : {std::pair{"firmware", firmware}, std::pair{"logic", logic}}) {
    const std::string status = StatusOf(run.port, part);
    if ((status == "matches" && !holds) || (status == "differs" && holds)) {
      findings.push_back(std::string("Truth: --json says ") + part + " " + status +
                         ", and the probe says otherwise");
    }
  }
}

// ---- backup

std::vector<std::string> BackupArgs(Draw& draw) {
  // Value 1 drops the firmware file and 2 drops the logic file. Values 0 and 3 ask for both.
  const auto which = draw.Below(4);
  std::vector<std::string> args{"backup"};
  if (which != 1) args.insert(args.end(), {"--firmware", "probe.srec"});
  if (which != 2) args.insert(args.end(), {"--logic", "probe.105"});
  return args;
}

// Empty when the S-record file holds exactly the probe's firmware area
// (the marker word left out: the update writes it last). Read record by
// record: the backup of a blank area has no data, which no update takes.
std::string FirmwareFileDiffers(const std::filesystem::path& file, const SimFlash& flash) {
  std::ifstream in(file);
  if (!in) return "the firmware file is missing";
  SimFlash fromFile;
  for (std::string line; std::getline(in, line);) {
    std::uint32_t address = 0;
    RecordBuffer data{};
    // getline strips the newline, so it is put back for the parser. A negative count is a bad
    // record. A record with no data adds nothing.
    const int count = ParseSRecord(line + "\n", address, data);
    if (count < 0) return "the firmware file has a bad record";
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i) {
      // Every byte must fall inside the area. The parse is checked byte by byte, so a record that
      // straddles the area's end is caught.
      if (address + i < kFirmwareAreaFirst || address + i >= kFirmwareAreaEnd) {
        return "the firmware file holds bytes outside the firmware area";
      }
      fromFile.Set(address + i, data[i]);
    }
  }
  // Unwritten addresses in `fromFile` keep their default value, so a file with no data matches
  // only a blank area.
  for (std::uint32_t a = kFirmwareAreaFirst; a < kFirmwareAreaEnd; ++a) {
    if (a >= kFirmwareMarkerAddress && a < kFirmwareMarkerAddress + 4) continue;
    if (fromFile.At(a) != flash.At(a)) {
      // The buffer fits the message together with an eight-digit hex address.
      char text[96];
      std::snprintf(text, sizeof text, "the firmware file differs from the probe at 0x%X", a);
      return text;
    }
  }
  return {};
}

std::string LogicFileDiffers(const std::filesystem::path& file, const SimEpld& epld) {
  const auto load = LoadFuseMap(file);
  // The load result is tested as a bool before its image is read.
  if (!load) return "the logic file does not read as a fuse map";
  for (std::size_t row = 0; row < kSimFuseRows; ++row) {
    if ((*load.image)[row] != epld.rows[row]) {
      return "the logic file differs from the probe in row " + std::to_string(row);
    }
  }
  return {};
}

void BackupClaims(const PortRun& run, Findings& findings) {
  for (const char* part : {"firmware", "logic"}) {
    // The option's value is the file name inside the run directory. A part whose option is absent
    // was not backed up and is skipped.
    const std::string name = ArgAfter(run.args, std::string("--") + part);
    if (name.empty()) continue;
    const auto file = run.dir / name;
    std::string status;
    if (run.port.is_object() && run.port.contains("backup") && run.port["backup"].contains(part)) {
      status = run.port["backup"][part].value("status", "");
    }
    // A success exit, or a "written" status, requires the file to match the probe as it stands
    // after the run.
    if (run.exit == 0 || status == "written") {
      const std::string differs = part == std::string("firmware")
                                      ? FirmwareFileDiffers(file, run.after.flash)
                                      : LogicFileDiffers(file, run.after.epld);
      if (!differs.empty()) findings.push_back("Truth: backup says written, but " + differs);
    } else if (std::filesystem::exists(file)) {
      // A file that is there was written whole (never half), but the run
      // must then say so.
      const std::string differs = part == std::string("firmware")
                                      ? FirmwareFileDiffers(file, run.after.flash)
                                      : LogicFileDiffers(file, run.after.epld);
      if (!differs.empty()) {
        findings.push_back(std::string("Clean: a failed backup left a ") + part +
                           " file that is not the probe: " + differs);
      }
    }
  }
}

// ---- restore

// The files are a backup of the probe an update leaves (run_schedule.h).
std::vector<std::string> RestoreArgs(Draw& draw) {
  // Value 0 restores both files, 1 only logic, and 2 only firmware.
  const auto which = draw.Below(3);
  std::vector<std::string> args{"restore"};
  if (which != 1) args.insert(args.end(), {"--firmware", "backup.srec"});
  if (which != 2) args.insert(args.end(), {"--logic", "backup.105"});
  return args;
}

void RestoreClaims(const PortRun& run, Findings& findings) {
  for (const char* part : {"firmware", "logic"}) {
    // Only the parts given on the command line are checked.
    if (!HasArg(run.args, std::string("--") + part)) continue;
    const bool holds =
        part == std::string("firmware") ? HoldsExpectedFirmware(run) : HoldsExpectedLogic(run);
    if (run.exit == 0 && !holds) {
      findings.push_back(std::string("Truth: restore exit 0, but the ") + part +
                         " is not the backup's");
    }
    const std::string status = StatusOf(run.port, part);
    if (status == "verified" && !holds) {
      findings.push_back(std::string("Truth: --json says ") + part +
                         " verified, but the probe does not hold the backup");
    }
  }
}

// ---- start

std::vector<std::string> StartArgs(Draw&) {
  return {"start"};
}

void StartClaims(const PortRun& run, Findings& findings) {
  // A missing "started" field reads as false and is reported.
  if (run.exit == 0 && run.port.is_object() && !run.port.value("started", false)) {
    findings.push_back("Truth: start exit 0, but --json does not say started");
  }
}

// Always, Never and WithVerify take the drawn arguments and fill one predicate column of the table
// below.
bool Always(const std::vector<std::string>&) {
  return true;
}
bool Never(const std::vector<std::string>&) {
  return false;
}
bool WithVerify(const std::vector<std::string>& args) {
  return HasArg(args, "--verify");
}

// ExitZero, ZeroOrRefused and ZeroOrDiffers take an exit status and fill the table's last column.
bool ExitZero(int exit) {
  return exit == 0;
}
bool ZeroOrRefused(int exit) {
  // Netconfig accepts 2 alongside 0, and verify accepts 4.
  return exit == 0 || exit == 2;
}
bool ZeroOrDiffers(int exit) {
  return exit == 0 || exit == 4;
}

// Blank-probe loader commands: an update sends about 1,600 (one per record,
// then the EPLD's rows and reads), a backup or verify reads about 800 times,
// a restore programs as an update does and reads the whole area back.
constexpr CampaignCommand kCommands[] = {
    {"update", UpdateArgs, 1700, 150, false, true, WithVerify, UpdateClaims, ExitZero},
    {"erase", EraseArgs, 20, 60, false, true, Never, EraseClaims, ExitZero},
    {"netconfig", NetconfigArgs, 12, 60, false, false, Always, NetconfigClaims, ZeroOrRefused},
    {"verify", VerifyArgs, 1000, 120, true, true, Always, VerifyClaims, ZeroOrDiffers},
    {"backup", BackupArgs, 1000, 120, true, false, Always, BackupClaims, ExitZero},
    {"start", StartArgs, 3, 30, true, false, Always, StartClaims, ExitZero},
    {"restore", RestoreArgs, 2600, 180, false, false, Always, RestoreClaims, ExitZero},
};

}  // namespace

std::span<const CampaignCommand> CampaignCommands() {
  // The span views the static table, so it stays valid for the whole program.
  return kCommands;
}

bool FirmwareAreaEquals(const SimFlash& a, const SimFlash& b) {
  // Only addresses from kFirmwareAreaFirst up to, but not including, kFirmwareAreaEnd are
  // compared.
  for (std::uint32_t address = kFirmwareAreaFirst; address < kFirmwareAreaEnd; ++address) {
    if (a.At(address) != b.At(address)) return false;
  }
  return true;
}

bool HoldsExpectedFirmware(const PortRun& run) {
  return FirmwareAreaEquals(run.after.flash, run.expected.firmwareArea);
}

bool HoldsExpectedLogic(const PortRun& run) {
  // The logic counts as present only when both the fuse rows and the UES match the expected EPLD.
  return run.after.epld.rows == run.expected.epld.rows &&
         run.after.epld.ues == run.expected.epld.ues;
}

bool HasArg(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

std::string ArgAfter(const std::vector<std::string>& args, const std::string& option) {
  const auto it = std::find(args.begin(), args.end(), option);
  // Yields the element after the option, so {"--only", "logic"} gives "logic". It yields empty
  // when the option is absent or is the last argument.
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string();
}

}  // namespace quorv::campaign
