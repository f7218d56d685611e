/*
 * Turns the probe's versions, and either a file chosen by hand or the newest catalogue version,
 * into one plan per image kind. PlanUpdate chooses PlanForFile or PlanFromCatalogue for each kind.
 * For the logic kind, the catalogue base name comes from the serial number.
 */
#include "logic/update_plan.h"

#include "firmware/image_catalogue.h"
#include "logic/update_rules.h"

namespace quorv {
namespace {

ImagePlan PlanForFile(const std::filesystem::path& file, std::uint16_t probeVersion) {
  ImagePlan plan;
  plan.path = file;
  plan.version = VersionInImageName(file);
  // A name without a version gives nothing to compare, so such a file is always programmed.
  plan.program = !plan.version || VersionDue(*plan.version, probeVersion);
  return plan;
}

ImagePlan PlanFromCatalogue(std::string_view base, std::uint16_t newest, std::uint16_t probeVersion,
                            const std::filesystem::path& images) {
  ImagePlan plan;
  // No image at all is never "up to date", not even on a probe that lacks
  // the part too: the run must say that the image is missing.
  plan.program = newest == 0 || VersionDue(newest, probeVersion);
  plan.path = MakeImagePath(base, newest, images);
  // version stays empty when MakeImagePath names no file. newest and base still record what was
  // looked for.
  if (!plan.path.empty()) plan.version = newest;
  plan.newest = newest;
  plan.base = base;
  return plan;
}

}  // namespace

NewestImages FindNewestImages(const std::filesystem::path& directory) {
  return {FindNewestVersion(kFirmwareImageBase, directory),
          FindNewestVersion(kLogicImageBase, directory)};
}

UpdatePlan PlanUpdate(const UpdatePlanInputs& in) {
  UpdatePlan plan;
  // An empty firmwareFile means none was chosen by hand, so the catalogue's newest version is
  // planned.
  plan.firmware = in.firmwareFile.empty() ? PlanFromCatalogue(kFirmwareImageBase, in.newestFirmware,
                                                              in.firmwareVersion, in.imageDirectory)
                                          : PlanForFile(in.firmwareFile, in.firmwareVersion);
  plan.logic = in.logicFile.empty()
                   ? PlanFromCatalogue(JedecBaseName(in.serialNumber), in.newestLogic,
                                       in.logicVersion, in.imageDirectory)
                   : PlanForFile(in.logicFile, in.logicVersion);
  return plan;
}

}  // namespace quorv
