#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or of
# a layer beside it that it has no business with. The layers, bottom up:
#   link < loader < firmware < logic < netsetup < actions < ui < cli, app
# The simulated probe (sim/) stands beside them on link/ alone: it keeps its
# own table of the loader's commands, so that a wrong code on the host shows
# up in the end-to-end tests instead of being mirrored by the simulator.
# Tests, benchmarks and fuzz targets may include anything.
#   scripts/check-layers.sh          check the tree
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [link]="link"
  [loader]="link loader"
  [firmware]="link loader firmware"
  [logic]="link loader firmware logic"
  [netsetup]="link loader firmware logic netsetup"
  [actions]="link loader firmware logic netsetup actions"
  [ui]="link loader firmware logic netsetup actions ui"
  [cli]="link loader firmware logic netsetup actions ui cli"
  [app]="link loader firmware logic netsetup actions ui app"
  [sim]="link sim"
)

faults=0
for layer in "${!allowed[@]}"; do
  [[ -d $layer ]] || continue
  while IFS=: read -r file line text; do
    included=${text#*\"}
    folder=${included%%/*}
    # Only the project's own folders are layers; anything else is a system or library header.
    [[ -n ${allowed[$folder]+set} ]] || continue
    if [[ " ${allowed[$layer]} " != *" $folder "* ]]; then
      echo "$file:$line: $layer/ may not include $folder/ (${included%\"*})" >&2
      faults=$((faults + 1))
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' \
             --include='*.h' --include='*.cpp' "$layer" || true)
done

if ((faults > 0)); then
  echo "check-layers: $faults include(s) across the layers" >&2
  exit 1
fi
echo "check-layers: every include stays within its layer or below"
