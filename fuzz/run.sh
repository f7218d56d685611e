#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) and runs
# each one over its seed corpus in fuzz/corpus/<target>/, then fuzzes it for a
# bounded time. Exits non-zero when any target crashes, hangs or breaks one of
# its own checks; the input that did it is kept in <build>/artifacts/<target>/.
#
#   fuzz/run.sh                    20 seconds of fuzzing per target
#   fuzz/run.sh 300                five minutes per target
#   fuzz/run.sh 0                  only the seed corpora (regression run)
#   fuzz/run.sh 60 fuzz_jedec      only these targets
#
# Environment: QUORV_FUZZ_SECONDS (default time when no argument is given),
# QUORV_FUZZ_BUILD (build folder, default build-fuzz), QUORV_FUZZ_CXX (clang++
# or clang++-14 when unset), QUORV_FUZZ_JOBS (build jobs, default 2).
#
# The fuzzer's new inputs go to a temporary folder that is removed at the end,
# so a run never adds files to the repository. Once a crash is fixed, copy its
# input into fuzz/corpus/<target>/ so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${QUORV_FUZZ_SECONDS:-20}}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

build=${QUORV_FUZZ_BUILD:-build-fuzz}
jobs=${QUORV_FUZZ_JOBS:-2}
cxx=${QUORV_FUZZ_CXX:-}
if [[ -z "$cxx" ]]; then
  for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
  done
fi
if [[ -z "$cxx" ]]; then
  echo "fuzz/run.sh: clang++ not found (the fuzz targets need libFuzzer)" >&2
  exit 2
fi

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORV_BUILD_FUZZ=ON -DQUORV_BUILD_TESTS=OFF -DQUORV_BUILD_BENCH=OFF \
  -DQUORV_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j"$jobs"

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorv-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "${targets[@]}"; do
  program="$build/bin/$target"
  seeds="fuzz/corpus/$target"
  work="$scratch/$target"
  artifacts="$build/artifacts/$target/"
  if [[ ! -x "$program" || ! -d "$seeds" ]]; then
    echo "fuzz/run.sh: no program or corpus for $target" >&2
    failed+=("$target")
    continue
  fi
  mkdir -p "$work" "$artifacts"
  log="$build/$target.log"
  # The targets run in virtual time, so one input taking 10 s is a hang.
  options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts")
  if [[ "$seconds" -eq 0 ]]; then
    options+=(-runs=0)
  else
    options+=(-max_total_time="$seconds")
  fi
  start=$SECONDS
  # New inputs land in the first folder only: the scratch one.
  if "$program" "${options[@]}" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1)
    echo "$target: ok, ${runs:-?} executions, ${cov:-cov: ?} in $((SECONDS - start)) s"
  else
    echo "$target: FAILED after $((SECONDS - start)) s; see $log and $artifacts" >&2
    grep -m5 -E "ERROR|invariant broken|runtime error" "$log" >&2 || tail -20 "$log" >&2
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz/run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz/run.sh: all ${#targets[@]} targets passed"
