/*
 * Compares a probe with images without changing it, and chooses and reads those images.
 * ChooseVerifyImages plans as an update would from the probe's identity, then takes images the
 * caller read or loads them, keeping loads alive in shared pointers. VerifyProbe compares the
 * firmware area and the EPLD separately, each only when its image is set; Matches combines the
 * verdicts.
 */
#include "actions/probe_verify.h"

#include "firmware/firmware_verify.h"
#include "firmware/image_catalogue.h"
#include "logic/epld_readback.h"
#include "logic/jedec_fields.h"
#include "logic/update_plan.h"
#include "logic/update_rules.h"

namespace quorv {
namespace {

// Reads the whole area from its first address against the image's expected contents: a failed read
// gives kFailed, a completed read that differs gives kDiffers, otherwise the default kMatches
// stands.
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
  // A difference has no loader status of its own, so the phase ends with kProgramFailed for it.
  report.End(StepPhase::kFirmwareVerify,
             read.status != kOk ? read.status
             : read.mismatch    ? kProgramFailed
                                : kOk,
             {});
  return result;
}

// The length of the common prefix, so "0110" and "0100" give 2, and a prefix of the other gives
// its own length.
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
  // Only rows present in both are compared; the first one that differs ends the comparison, with
  // its first differing fuse.
  for (std::size_t r = 0; r < map.size() && r < epld.rows.size(); ++r) {
    if (epld.rows[r] != map[r]) {
      result.verdict = VerifyVerdict::kDiffers;
      result.difference =
          EpldDifference{r, FirstDifference(map[r], epld.rows[r]), map[r], epld.rows[r]};
      return result;
    }
  }
  // The signature is compared as bit text, but shown as characters, while the fuse index still
  // counts bits.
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

// Packs each eight '0'/'1' characters into a byte, most significant first, so "01000001" gives 65,
// 'A'; any other character counts as 0, and trailing bits that fill no byte are ignored.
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

// The expected signature is the file's own bits when given, else the bit text of the signature
// made from logicVersion.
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

// Gives the U field only when the file parses and carries exactly 120 bits; otherwise nothing, and
// the problem text is dropped.
std::optional<std::string> SignatureOfLogicFile(const std::filesystem::path& path) {
  std::string problem;
  const auto fields = ReadJedecFields(path, problem);
  if (!fields || !fields->signatureBits || fields->signatureBits->size() != 120) {
    return std::nullopt;
  }
  return fields->signatureBits;
}

// The first missing or refused image ends the choice, so a firmware failure leaves the logic
// unchosen.
VerifyImageChoice ChooseVerifyImages(const ProbeIdentity& probe,
                                     const VerifyImageRequest& request) {
  VerifyImageChoice choice;
  UpdatePlanInputs in;
  in.firmwareVersion = probe.firmwareVersion;
  in.logicVersion = probe.logicVersion;
  in.serialNumber = probe.serialNumber;
  in.imageDirectory = request.imageDirectory;
  in.firmwareFile = request.firmwareFile;
  in.logicFile = request.logicFile;
  in.newestFirmware = FindNewestVersion(kFirmwareImageBase, request.imageDirectory);
  in.newestLogic = FindNewestVersion(kLogicImageBase, request.imageDirectory);
  const UpdatePlan plan = PlanUpdate(in);
  auto missing = [&request](const std::string& what, std::string_view base) {
    return FailedStep(
        kImageBad, "finding the " + what + " image", std::nullopt,
        "no image " + std::string(base) + ".NNN in " + request.imageDirectory.string());
  };
  auto refused = [](const std::string& what, const ImageError& error) {
    return FailedStep(kImageBad, "checking the " + what + " image", error.address,
                      error.Describe());
  };
  VerifyImages& images = choice.images;
  // An image passed in brings the marker from its header; a loaded release image keeps the default
  // marker.
  if (request.firmware) {
    choice.firmwarePath = plan.firmware.path;
    if (request.firmwareImage != nullptr) {
      images.firmware = &request.firmwareImage->image;
      images.marker = request.firmwareImage->header.marker;
    } else {
      if (choice.firmwarePath.empty()) {
        choice.failure = missing("firmware", kFirmwareImageBase);
        return choice;
      }
      // Shared so images.firmware, which points into it, stays valid wherever the choice is
      // copied.
      auto load =
          std::make_shared<ImageLoad<FirmwareImage>>(LoadFirmwareImage(choice.firmwarePath));
      if (!*load) {
        choice.failure = refused("firmware", load->error);
        return choice;
      }
      images.firmware = &*load->image;
      choice.firmwareLoad = std::move(load);
    }
  }
  if (request.logic) {
    choice.logicPath = plan.logic.path;
    // Taken from the plan even for an image passed in; 0 when the plan has none.
    images.logicVersion = plan.logic.version.value_or(0);
    if (request.logicImage != nullptr) {
      images.logic = request.logicImage;
      images.logicSignatureBits = request.logicSignatureBits;
    } else {
      if (choice.logicPath.empty()) {
        choice.failure = missing("logic", plan.logic.base);
        return choice;
      }
      auto load = std::make_shared<ImageLoad<FuseMap>>(LoadFuseMap(choice.logicPath));
      if (!*load) {
        choice.failure = refused("logic", load->error);
        return choice;
      }
      images.logic = &*load->image;
      // The file is read again for its U field; without one, VerifyProbe expects the planned
      // version's signature.
      images.logicSignatureBits = SignatureOfLogicFile(choice.logicPath);
      choice.logicLoad = std::move(load);
    }
  }
  return choice;
}

}  // namespace quorv
