#!/usr/bin/env bash
# Runs the seeded fault campaign: quorvctl against quorvsim with faults,
# signals, killed processes and power cuts, every schedule checked against
# the simulated probe's state. Builds what it needs in build/ first.
#   scripts/campaign.sh --runs 1000 [--seed N] [--jobs J]   more schedules than CI runs
#   scripts/campaign.sh --seed N --schedule K [--verbose]   replay one schedule
# Exit status 0 when no schedule broke an invariant.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DQUORV_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" -j2 --target quorv_campaign >/dev/null
exec "$build/bin/quorv_campaign" "$@"
