#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or of
# a layer beside it that it has no business with, and when a layer's CMake
# targets link a library of such a layer. The layers, bottom up:
#   link < loader < firmware < logic < netsetup < actions < ui < cli, app
# The simulated probe (sim/) stands beside them on link/ alone: it keeps its
# own table of the loader's commands, so that a wrong code on the host shows
# up in the end-to-end tests instead of being mirrored by the simulator.
# Tests, benchmarks and fuzz targets may include and link anything; no
# product code includes or links them.
#
# Every include form counts: "layer/x.h" and <layer/x.h> (the source root is
# on the include path), and a path the compiler finds beside the including
# file ("x.h", "../layer/x.h"), which is read as the file it names.
#   scripts/check-layers.sh          check the tree
#   scripts/check-layers.sh DIR      check a copy of the tree in DIR
set -euo pipefail
if (($# > 0)); then
  cd "$1"
else
  cd "$(dirname "$0")/.."
fi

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
# The project's folders that are not layers: nothing in a layer reaches them.
declare -A outside=([tests]=1 [bench]=1 [fuzz]=1 [samples]=1 [scripts]=1 [packaging]=1 [docs]=1)

faults=0
fault() {
  echo "$1" >&2
  faults=$((faults + 1))
}

# The path with its "." and ".." steps resolved, in $resolved; a path that
# climbs out of the tree keeps its leading "..".
normalise() {
  if [[ /$1/ != */./* && /$1/ != */../* && $1 != *//* ]]; then
    resolved=$1
    return
  fi
  local -a parts=() out=()
  local part
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..)
        if ((${#out[@]} > 0)) && [[ ${out[-1]} != .. ]]; then
          unset 'out[-1]'
        else
          out+=(..)
        fi
        ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  resolved="${out[*]}"
}

# Whether LAYER may use FOLDER (the first folder of a path in the tree):
# $why is empty when it may, and says why not when it may not.
crossing() {
  local layer=$1 folder=$2
  why=
  if [[ $folder == .. ]]; then
    why="outside the source tree"
  elif [[ -n ${outside[$folder]+set} ]]; then
    why="$folder/, which is not product code"
  elif [[ -n ${allowed[$folder]+set} && " ${allowed[$layer]} " != *" $folder "* ]]; then
    why="$folder/"
  fi
}

# Includes. The quoted form is looked up beside the including file first, as
# the compiler does, then from the source root; the angle form from the root.
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
for layer in "${!allowed[@]}"; do
  [[ -d $layer ]] || continue
  while IFS=: read -r file line text; do
    [[ $text =~ $include_re ]] || continue
    form=${BASH_REMATCH[1]} included=${BASH_REMATCH[2]}
    if [[ $form == '"' && ($included == ./* || $included == ../* || -e ${file%/*}/$included) ]]; then
      normalise "${file%/*}/$included"
    else
      normalise "$included"
    fi
    # A header without a folder is a system, library or generated one.
    [[ $resolved == */* ]] || continue
    crossing "$layer" "${resolved%%/*}"
    [[ -z $why ]] || fault "$file:$line: $layer/ may not include $why ($included)"
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inc' \
             "$layer" || true)
done

# CMake links. Every target the project defines belongs to the folder of the
# CMakeLists.txt that defines it; a layer's target_link_libraries may name
# only the targets of the folders it may include.
declare -A target_folder=()
while IFS=$'\t' read -r listfile target; do
  dir=$(dirname "$listfile")
  target_folder[$target]=${dir%%/*}
done < <(find . -path ./build -prune -o -path './build-*' -prune -o -name CMakeLists.txt -print |
  sed 's|^\./||' | while read -r listfile; do
    sed 's/#.*//' "$listfile" | tr '\n' ' ' |
      grep -oE '(add_library|add_executable)[[:space:]]*\([[:space:]]*[A-Za-z0-9_.+-]+' |
      sed -E 's/.*\([[:space:]]*//' | sed "s|^|$listfile\t|" || true
  done)

for layer in "${!allowed[@]}"; do
  [[ -d $layer ]] || continue
  while read -r listfile; do
    # One call per line, the comments dropped, then every word after the
    # target that names one of the project's targets.
    while read -r call; do
      read -ra words <<<"$(tr '()$<>:;,' '        ' <<<"$call")"
      linking=${words[1]:-?}
      for word in "${words[@]:2}"; do
        [[ -n ${target_folder[$word]+set} ]] || continue
        folder=${target_folder[$word]}
        [[ $folder != . && $folder != CMakeLists.txt ]] || continue
        crossing "$layer" "$folder"
        [[ -z $why ]] || fault "$listfile: $layer/ target $linking may not link $word of $why"
      done
    done < <(sed 's/#.*//' "$listfile" | tr '\n' ' ' |
      grep -oE 'target_link_libraries[[:space:]]*\([^)]*\)' || true)
  done < <(find "$layer" -name CMakeLists.txt)
done

if ((faults > 0)); then
  echo "check-layers: $faults include(s) or link(s) across the layers" >&2
  exit 1
fi
echo "check-layers: every include and every link stays within its layer or below"
