#!/usr/bin/env bash
# Cross-builds the core libraries, quorvctl.exe and the unit tests for 64-bit
# Windows with mingw-w64, runs the tests under Wine, then runs
# `quorvctl.exe --help` and `quorvctl.exe image-info` on a sample image; then
# makes the ZIP archive for Windows users (cpack: the stripped quorvctl.exe,
# the images, a README, the licence), unpacks it and runs its quorvctl.exe --version and
# image-info on an image that came with it; then the installer and a probe
# on a COM port (scripts/windows-installer-test.sh).
# Non-interactive and bounded in time: Wine gets a temporary prefix of its
# own, no display, no Mono or Gecko download, and every step a time limit.
# Exits non-zero when anything fails.
#   scripts/windows-test.sh              build in build-win/, 2 parallel compiles
#   JOBS=4 scripts/windows-test.sh       more parallel compiles
#   BUILD_DIR=/tmp/bw scripts/windows-test.sh
#   WINDOWS_TEST_OUT=FILE                also write the quorvctl.exe outputs to FILE
# The simulator program and the pseudo-terminal tests are POSIX-only and are
# not part of this build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build-win}
jobs=${JOBS:-2}

QUORV_WINDOWS=1 scripts/install-deps.sh

# Debian's wine64 package keeps its loader and server outside PATH.
wine_tool() {
  if [[ -x /usr/lib/wine/$1 ]]; then echo "/usr/lib/wine/$1"; else command -v "$1" 2>/dev/null; fi
}
wine=$(wine_tool wine64 || wine_tool wine || true)
wineserver=$(wine_tool wineserver || true)
if [[ -z $wine || -z $wineserver ]]; then
  echo "windows-test: wine64 is not installed" >&2
  exit 1
fi

start=$SECONDS
timeout 120 cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORV_BUILD_GUI=ON -DQUORV_BUILD_BENCH=OFF \
  -DQUORV_BUILD_FUZZ=OFF >/dev/null
timeout 3600 cmake --build "$build" -j"$jobs"
build_time=$((SECONDS - start))
echo "windows cross-build: ${build_time} s"

# A prefix of this run's own, removed at the end; no window, no question.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorv-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 30 "$wineserver" -k 2>/dev/null || true
  timeout 30 "$wineserver" -w 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

t=$SECONDS
# One persistent server for the whole run, and the prefix created here with
# its services' output detached: a service started by a test would hold the
# test's output pipe open and keep CTest waiting.
"$wineserver" -p
timeout 300 "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
echo "wine prefix ready: $((SECONDS - t)) s"

t=$SECONDS
timeout 1800 ctest --test-dir "$build" --output-on-failure --timeout 120 </dev/null
test_time=$((SECONDS - t))
echo "windows tests under wine: ${test_time} s"

# The command-line tool itself, on a sample image given as a Windows path.
ctl=$build/bin/quorvctl.exe
sample="Z:${root//\//\\}\\samples\\QVXPQ3FW.105"
run_ctl() {
  echo "\$ wine quorvctl.exe $*"
  timeout 120 "$wine" "$ctl" "$@" </dev/null 2>&1 | tr -d '\r'
}
{
  run_ctl --help
  echo
  run_ctl image-info "$sample"
} >"${WINDOWS_TEST_OUT:-/dev/null}"  # a failing run ends the script (pipefail)
echo "quorvctl.exe --help and image-info ran under wine"

# The archive, unpacked as a user would, run from its own folder.
rm -f "$build"/quorvaccess-*-windows-x64.zip
(cd "$build" && timeout 300 cpack -G ZIP >/dev/null)
zip=$(ls "$build"/quorvaccess-*-windows-x64.zip)
unpacked=$prefix/unpacked
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
folder=$(ls -d "$unpacked"/quorvaccess-*)
ctl=$folder/quorvctl.exe
echo "archive $(basename "$zip"): $(stat -c %s "$zip") bytes; quorvctl.exe stripped: $(stat -c %s "$ctl") bytes (unstripped $(stat -c %s "$build/bin/quorvctl.exe"))"
{
  echo
  run_ctl --version
  echo
  (cd "$folder" && run_ctl image-info COPJED20.105)
} >>"${WINDOWS_TEST_OUT:-/dev/null}"
run_ctl --version | grep -q "^quorvctl [0-9]" || { echo "windows-test: no version from the archive's quorvctl.exe" >&2; exit 1; }
echo "the archive's quorvctl.exe --version and image-info ran under wine"
BUILD_DIR=$build scripts/windows-installer-test.sh
BUILD_DIR=$build scripts/windows-dialog-test.sh
echo "windows build and tests: $((SECONDS - start)) s"
