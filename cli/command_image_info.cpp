// image-info: what an image file holds and whether an update would take it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "actions/probe_verify.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/image_inspection.h"
#include "cli/json_output.h"
#include "cli/text_output.h"
#include "firmware/firmware_backup.h"
#include "firmware/flash_map.h"
#include "logic/jedec.h"
#include "logic/jedec_fields.h"

namespace quorv::cli {
namespace {

constexpr std::string_view kFooter = R"(
Tells S-records from JEDEC fuse maps by their contents. For S-records: the records,
the data bytes, the address ranges, whether every record lies in the firmware
sectors (0x1040000..0x10FFFFF) and leaves the marker word 0x1040000..0x1040003
free. For JEDEC files: the 134 fuse rows of 240 fuses after the line *L00000.
A file that the update would refuse, or that does not fit, names its first bad
line and ends with exit status 5. A backup (from 'quorvctl backup') is named as
one, with whether it is whole as 'quorvctl restore' needs it; one that is not
whole ends with exit status 5 as well. No probe is needed.)";

void AddImageInfoOptions(CLI::App& command, Invocation& inv) {
  // The file is a required positional argument; an empty type name keeps the help from showing a
  // type after FILE.
  command.add_option("FILE", inv.imageInfo.file, "the image file")->type_name("")->required();
}

// Limits only the text output; the JSON record lists every range.
constexpr std::size_t kRangesShown = 16;

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

// Builds the JSON record. Keys shared by both formats come first; then the S-record or JEDEC
// figures follow, chosen by report.format. The problem fields are added only to a bad report, and
// a line number of 0 means the problem has no line, so the line key is left out.
nlohmann::json ReportJson(const std::filesystem::path& file, const ImageReport& report) {
  nlohmann::json json = {{"file", file.string()},
                         {"format", report.format == ImageFormat::kJedec ? "jedec" : "srecord"},
                         {"fileBytes", report.fileBytes},
                         {"lines", report.lines},
                         {"good", report.good}};
  if (report.format == ImageFormat::kSRecord) {
    nlohmann::json ranges = nlohmann::json::array();
    for (const AddressRange& range : report.ranges) {
      ranges.push_back({{"first", range.first}, {"end", range.end}});
    }
    json["dataRecords"] = report.dataRecords;
    json["otherRecords"] = report.otherRecords;
    json["dataBytes"] = report.dataBytes;
    json["ranges"] = ranges;
    json["fitsFirmwareSectors"] = report.fitsFirmwareSectors;
    json["markerWordFree"] = report.markerWordFree;
    json["noOverlap"] = report.noOverlap;
  } else {
    json["fuseListLine"] = report.fuseListLine;
    json["fuseRows"] = report.fuseRows;
  }
  if (!report.good) {
    json["problem"] = report.problem;
    if (report.badLine != 0) json["badLine"] = report.badLine;
    nlohmann::json problems = nlohmann::json::array();
    for (const auto& p : report.problems) {
      nlohmann::json entry = {{"reason", p.reason}};
      if (p.line != 0) entry["line"] = p.line;
      problems.push_back(entry);
    }
    json["problems"] = problems;
    json["problemCount"] = report.problemCount;
  }
  if (!report.warnings.empty()) json["warnings"] = report.warnings;
  return json;
}

// Each label is padded to 22 columns so that the values line up. The head buffer of 32 bytes holds
// the longest label, "fits firmware sectors", with its padding. The verdict line is always written
// last, which RunImageInfo relies on when it inserts the backup line.
std::string ReportText(const std::filesystem::path& file, const ImageReport& report) {
  std::string text;
  auto add = [&text](const char* label, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "%-22s ", label);
    text += head + value + "\n";
  };
  add("file", file.string());
  add("format", report.format == ImageFormat::kJedec ? "JEDEC fuse map" : "Motorola S-records");
  add("size", std::to_string(report.fileBytes) + " bytes, " + std::to_string(report.lines) +
                  (report.lines == 1 ? " line read" : " lines read"));
  if (report.format == ImageFormat::kSRecord) {
    add("data records", std::to_string(report.dataRecords));
    add("other records", std::to_string(report.otherRecords));
    add("data bytes", std::to_string(report.dataBytes));
    for (std::size_t i = 0; i < report.ranges.size() && i < kRangesShown; ++i) {
      const AddressRange& r = report.ranges[i];
      // range.end is one past the last byte: a range with first 0x1040000 and end 0x1040010 is
      // printed as ending at 0x104000F, with 16 bytes. Only the first row is labelled.
      add(i == 0 ? "address ranges" : "", HexAddress(r.first) + ".." + HexAddress(r.end - 1) +
                                              " (" + std::to_string(r.end - r.first) + " bytes)");
    }
    if (report.ranges.size() > kRangesShown) {
      // With 20 ranges, 16 are shown, followed by "... and 4 more ranges".
      add("", "... and " + std::to_string(report.ranges.size() - kRangesShown) + " more ranges");
    }
    add("fits firmware sectors", YesNo(report.fitsFirmwareSectors));
    add("marker word free", YesNo(report.markerWordFree));
    add("no overlapping data", YesNo(report.noOverlap));
  } else {
    // A fuse list line of 0 means none was found, so that line is left out.
    if (report.fuseListLine != 0) add("fuse list", "line " + std::to_string(report.fuseListLine));
    add("fuse rows", std::to_string(report.fuseRows) + " of " + std::to_string(FUSE_ROW_COUNT) +
                         " with " + std::to_string(FUSE_ROW_LENGTH) + " fuses");
  }
  for (const std::string& warning : report.warnings) add("warning", warning);
  // A list of problems is printed only when there is more than one; a single problem appears in
  // the verdict line alone.
  for (std::size_t i = 0; report.problemCount > 1 && i < report.problems.size(); ++i) {
    const auto& p = report.problems[i];
    add(i == 0 ? "problems" : "",
        (p.line != 0 ? "line " + std::to_string(p.line) + ": " : "") + p.reason);
  }
  // problemCount counts every problem, while problems holds only those kept, so the rest are
  // summed up in one line.
  if (report.problemCount > report.problems.size()) {
    add("", "... and " + std::to_string(report.problemCount - report.problems.size()) +
                " more problems");
  }
  if (report.good) {
    add("verdict", "good");
  } else if (report.badLine != 0) {
    add("verdict", "bad: line " + std::to_string(report.badLine) + ": " + report.problem);
  } else {
    add("verdict", "bad: " + report.problem);
  }
  return text;
}

// What a file that names itself a backup is: whole, or why not.
struct BackupVerdict {
  bool named = false;
  bool whole = false;
  std::string problem;
  std::string serialNumber;  // firmware backups
  std::string time;
  std::optional<bool> marked;
  std::string signature;  // whole logic backups
  std::string text;
};

// The problem is added only for a backup that is not whole. A logic backup has no marked value, so
// it gets none of the firmware fields.
nlohmann::json BackupJson(const BackupVerdict& verdict) {
  nlohmann::json json = {{"whole", verdict.whole}};
  if (!verdict.whole) json["problem"] = verdict.problem;
  if (verdict.marked) {
    json["serialNumber"] = verdict.serialNumber;
    json["time"] = verdict.time;
    json["marked"] = *verdict.marked;
  }
  if (!verdict.signature.empty()) json["signature"] = verdict.signature;
  return json;
}

// Returns a default verdict (named false) unless the file calls itself a backup. For S-records
// this takes three steps: the first line is checked, then the backup header is inspected, and only
// then is the whole backup loaded to decide whether it is whole. For JEDEC files, the note field
// must start with kLogicBackupTag.
BackupVerdict InspectBackup(const std::filesystem::path& file, ImageFormat format) {
  BackupVerdict verdict;
  if (format == ImageFormat::kSRecord) {
    // Only a file whose first line names it a backup is read a second time.
    std::ifstream in(file, std::ios::binary);
    std::string first;
    std::getline(in, first);
    if (!NamesFirmwareBackup(first)) return verdict;
    const FirmwareBackupShape shape = InspectFirmwareBackup(file);
    if (!shape.namedBackup) return verdict;
    const ImageLoad<FirmwareBackupImage> whole = LoadFirmwareBackup(file);
    verdict.named = true;
    verdict.whole = static_cast<bool>(whole);
    if (!whole) verdict.problem = whole.error.reason;
    verdict.serialNumber = shape.header.serialNumber;
    verdict.time = shape.header.time;
    verdict.marked = shape.header.Marked();
    verdict.text = "of the firmware area of probe " + shape.header.serialNumber + ", read " +
                   shape.header.time + ", the marker word " +
                   (shape.header.Marked() ? "set" : "not set");
  } else {
    std::string problem;
    // The problem text from ReadJedecFields is not used: a file whose fields cannot be read is
    // simply not taken as a backup.
    const auto fields = ReadJedecFields(file, problem);
    if (!fields || !fields->note.starts_with(kLogicBackupTag)) return verdict;
    const ImageLoad<LogicBackupImage> whole = LoadLogicBackup(file);
    verdict.named = true;
    verdict.whole = static_cast<bool>(whole);
    if (!whole) verdict.problem = whole.error.reason;
    verdict.text = "of a probe's logic";
    if (whole) {
      // The signature is known only after a whole load, so a broken logic backup shows none.
      verdict.signature = UesCharacters(whole.image->signatureBits);
      verdict.text += ", signature " + verdict.signature;
    }
  }
  // With the JEDEC branch, a whole logic backup ends as, for example, "of a probe's logic,
  // signature X; whole: 'quorvctl restore' takes it".
  verdict.text += verdict.whole ? "; whole: 'quorvctl restore' takes it" : "; " + verdict.problem;
  return verdict;
}

int RunImageInfo(const Invocation& inv, Console& console) {
  const std::filesystem::path& file = inv.imageInfo.file;
  ImageReport report = InspectImage(file);
  // The backup check runs only on a file that was opened; otherwise it stays default and is never
  // named.
  const BackupVerdict backup = report.opened ? InspectBackup(file, report.format) : BackupVerdict{};
  // A file that cannot be read gets no figures: they would all be 0.
  if (!report.opened) {
    if (inv.global.json) {
      PrintJson({{"file", file.string()}, {"good", false}, {"problem", report.problem}});
    } else {
      std::printf("%-22s %s\n%-22s bad: %s\n", "file", Printable(file.string()).c_str(), "verdict",
                  Printable(report.problem).c_str());
      std::fflush(stdout);
    }
    // The error line reaches the user through the console, apart from the report printed on
    // stdout, in both text and JSON mode.
    console.Line(FormatErrorLine("", MakeFailure(kExitBadInput, "checking the image",
                                                 file.string() + ": " + report.problem)));
    return kExitBadInput;
  }
  // A backup that is not whole turns a good image bad, but a problem already found in the image
  // keeps its place in the verdict.
  if (backup.named && !backup.whole && report.good) {
    report.good = false;
    report.problem = backup.problem;
  }
  if (inv.global.json) {
    nlohmann::json json = ReportJson(file, report);
    if (backup.named) json["backup"] = BackupJson(backup);
    PrintJson(json);
  } else {
    std::string text = ReportText(file, report);
    if (backup.named) {
      // ReportText always writes the verdict line last, so the backup line is inserted just before
      // it.
      const std::size_t verdict = text.rfind("verdict");
      char head[32];
      std::snprintf(head, sizeof head, "%-22s ", "backup");
      text.insert(verdict, head + backup.text + "\n");
    }
    // PrintableLines is applied to the whole text so that the file name and any problem text reach
    // the terminal in printable form.
    std::fputs(PrintableLines(text).c_str(), stdout);
    std::fflush(stdout);
  }
  if (report.good) return kExitSuccess;
  std::string detail = file.string();
  if (report.badLine != 0) detail += " line " + std::to_string(report.badLine);
  console.Line(FormatErrorLine(
      "", MakeFailure(kExitBadInput, "checking the image", detail + ": " + report.problem)));
  return kExitBadInput;
}

}  // namespace

extern constinit const CommandSpec kImageInfoCommand{
    .name = "image-info",
    .summary = "check an S-record or JEDEC image file without a probe",
    .footer = kFooter,
    .addOptions = AddImageInfoOptions,
    .run = RunImageInfo,
};

}  // namespace quorv::cli
