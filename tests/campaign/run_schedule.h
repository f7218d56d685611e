// Runs one schedule: quorvctl against quorvsim with the schedule's faults
// and cut, then the checks of campaign_checks.h against the simulators'
// state files, and the same command again without faults when the run failed
// or was cut.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/campaign/campaign_commands.h"
#include "tests/campaign/schedule.h"

namespace quorv::campaign {

// What every schedule starts from: the probe an update leaves, read once.
struct Setup {
  Expected expected;
  SimState current;
  std::filesystem::path bin;  // where quorvctl, quorvsim and the images are
};

// Runs a fault-free update on a blank probe and checks that it holds the
// newest firmware image; the error when it does not.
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
