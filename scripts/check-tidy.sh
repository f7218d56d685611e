#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the product code (not
# the tests, benchmarks or fuzz targets), one file per core, and fails on any
# finding, printing each one.
# It reads the compile commands of the build folder that scripts/test.sh
# makes; without one it configures that folder (nothing is compiled: the
# only generated header the sources include is made).
#   scripts/check-tidy.sh              every product file
#   scripts/check-tidy.sh FILE...      only these files
#   BUILD_DIR=build-x scripts/check-tidy.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
layers='link|loader|firmware|logic|netsetup|actions|ui|cli|app|sim'

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [[ -z $tidy || ! -f $build/compile_commands.json ]]; then
  QUORV_WINDOWS=0 QUORV_PACKAGE=0 scripts/install-deps.sh
  tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
fi
if [[ ! -f $build/compile_commands.json ]]; then
  cmake -S . -B "$build" -G Ninja -DQUORV_BUILD_TESTS=ON -DQUORV_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target quorv_version_header >/dev/null

if (($# > 0)); then
  files=("$@")
else
  # The files the build compiles: the Windows-only sources are not in a
  # Linux build's commands, and Qt's generated sources are not ours.
  mapfile -t files < <(python3 - "$build/compile_commands.json" "$PWD" "$layers" <<'EOF'
import json, os, re, sys
commands, root, layers = sys.argv[1], sys.argv[2], sys.argv[3]
ours = re.compile(r"^(%s)/[^/]+\.cpp$" % layers)
for entry in json.load(open(commands)):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if ours.match(path):
        print(path)
EOF
  )
fi

start=$SECONDS
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet >"$out" 2>&1 ||
  status=1
# Leave out the counts of what was suppressed in system headers.
grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? (generated|treated as errors)\.$' "$out" || true
findings=$(grep -c -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' "$out" || true)
echo "check-tidy: ${#files[@]} files, ${findings} finding(s), $((SECONDS - start)) s"
if ((status != 0)); then
  echo "check-tidy: clang-tidy failed (findings above)" >&2
fi
exit "$status"
