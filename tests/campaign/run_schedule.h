// Runs one schedule: quorvctl against quorvsim with the schedule's faults
// and cut, then the checks of campaign_checks.h against the simulators'
// state files, and the same command again without faults when the run failed
// or was cut.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/campaign/campaign_commands.h"
#include "tests/campaign/schedule.h"
#include "tests/support/temp_dir.h"

namespace quorv::campaign {

// What every schedule starts from: the probe an update leaves, read once.
struct Setup {
  Expected expected;
  SimState current;
  std::filesystem::path bin;  // where quorvctl, quorvsim and the images are
  // A backup of the probe an update leaves (kBackupFiles), for restore.
  std::shared_ptr<test::TempDir> backups;
};

// The backup's files as restore names them, copied into each restore's folder.
inline constexpr const char* kBackupFiles[] = {"backup.srec", "backup.105"};

// Runs a fault-free update on a blank probe, checks that it holds the
// newest firmware image and takes a backup of it; the error when that fails.
std::string PrepareSetup(Setup& setup);

struct ScheduleResult {
  std::string outcome;  // "ok", "exit 4", "stopped", "killed", "cut"
  std::vector<std::string> violations;
  // What the probe holds against what the run said, where the loader
  // acknowledged work it did not do and the command reads nothing back:
  // no run could have known, so these are not counted as violations.
  std::vector<std::string> unverifiable;
  std::string details;  // the output that goes with the violations
  double seconds = 0;
  double limitSeconds = 0;
  bool cutReached = false;
};

ScheduleResult RunSchedule(const Setup& setup, const Schedule& schedule);

}  // namespace quorv::campaign
