#include "actions/probe_verify.h"

#include "firmware/firmware_verify.h"
#include "logic/epld_readback.h"
#include "logic/update_rules.h"

namespace quorv {
namespace {

FirmwareVerifyResult CompareFirmware(LoaderLink& link, StepReport& report,
                                     const FirmwareImage& image, const MarkerWord& marker) {
  report.Begin(StepPhase::kFirmwareVerify);
  const std::vector<std::uint8_t> expected = FirmwareAreaHolding(image, marker);
  const VerifyResult read = VerifyFlashRange(
      link, kFirmwareAreaFirst, expected, [&report](std::uint64_t done, std::uint64_t total) {
        report.Progress(StepPhase::kFirmwareVerify, done, total);
      });
  FirmwareVerifyResult result;
  result.status = read.status;
  result.failedAt = read.address;
  result.mismatch = read.mismatch;
  result.bytesCompared = read.bytesCompared;
  if (read.status != kOk) {
    result.verdict = VerifyVerdict::kFailed;
  } else if (read.mismatch) {
    result.verdict = VerifyVerdict::kDiffers;
  }
  report.End(StepPhase::kFirmwareVerify,
             read.status != kOk ? read.status
             : read.mismatch    ? kProgramFailed
                                : kOk,
             {});
  return result;
}

std::size_t FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return at;
}

LogicVerifyResult CompareLogic(LoaderLink& link, StepReport& report, const FuseMap& map,
                               const std::string& expected) {
  LogicVerifyResult result;
  const EpldContents epld = ReadEpld(link, report, StepPhase::kEpldVerify);
  result.read = epld.result;
  if (!epld.result) {
    result.verdict = VerifyVerdict::kFailed;
    return result;
  }
  for (std::size_t r = 0; r < map.size() && r < epld.rows.size(); ++r) {
    if (epld.rows[r] != map[r]) {
      result.verdict = VerifyVerdict::kDiffers;
      result.difference =
          EpldDifference{r, FirstDifference(map[r], epld.rows[r]), map[r], epld.rows[r]};
      return result;
    }
  }
  if (epld.ues != expected) {
    result.verdict = VerifyVerdict::kDiffers;
    result.difference = EpldDifference{std::nullopt, FirstDifference(expected, epld.ues),
                                       UesCharacters(expected), UesCharacters(epld.ues)};
  }
  return result;
}

}  // namespace

bool ProbeVerifyResult::Matches() const {
  return (!firmware || firmware->verdict == VerifyVerdict::kMatches) &&
         (!logic || logic->verdict == VerifyVerdict::kMatches);
}

std::string UesCharacters(const std::string& bits) {
  std::string text;
  for (std::size_t at = 0; at + 8 <= bits.size(); at += 8) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 1 | (bits[at + i] == '1' ? 1u : 0u);
    if (value == 0) break;  // the signature's text ends where its bytes do
    text += value >= 0x20 && value < 0x7F ? static_cast<char>(value) : '?';
  }
  return text;
}

ProbeVerifyResult VerifyProbe(LoaderLink& link, StepReport& report, const VerifyImages& images) {
  ProbeVerifyResult result;
  if (images.firmware != nullptr) {
    result.firmware = CompareFirmware(link, report, *images.firmware, images.marker);
  }
  if (images.logic != nullptr) {
    result.logic = CompareLogic(
        link, report, *images.logic,
        images.logicSignatureBits.value_or(BytesToBitText(MakeUesText(images.logicVersion))));
  }
  return result;
}

}  // namespace quorv
