#!/usr/bin/env bash
# The Windows dialog, quorvsetup.exe, under Wine on a virtual display (Xvfb):
#  - it needs no DLLs beyond the system's;
#  - its view tests create the window and drive it by messages;
#  - end to end: quorvsim (the native build's) on a pseudo-terminal mapped as
#    COM5, `quorvsetup.exe --unattended-update` connects, updates, saves its
#    window and ends with Ok by itself;
#  - the settings it wrote on Ok are read back with `reg query`.
# The window's picture is converted to PNG (WINDOWS_SCREENSHOT, default
# BUILD_DIR/screenshot-windows.png; docs/screenshot-windows.png comes from
# here). Runs after scripts/windows-test.sh has cross-built BUILD_DIR; uses a
# Wine prefix and a display of its own, and a time limit on every step.
#   scripts/windows-dialog-test.sh
#   BUILD_DIR=/tmp/bw NATIVE_BUILD_DIR=/tmp/b scripts/windows-dialog-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build-win}
native=${NATIVE_BUILD_DIR:-$root/build}
screenshot=${WINDOWS_SCREENSHOT:-$build/screenshot-windows.png}

# A display of this run's own.
if [[ -z ${QUORV_DIALOG_TEST_DISPLAY:-} ]]; then
  exec env QUORV_DIALOG_TEST_DISPLAY=1 timeout 900 xvfb-run -a \
    -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
start=$SECONDS

wine_tool() {
  if [[ -x /usr/lib/wine/$1 ]]; then echo "/usr/lib/wine/$1"; else command -v "$1" 2>/dev/null; fi
}
wine=$(wine_tool wine64 || wine_tool wine || true)
wineserver=$(wine_tool wineserver || true)
setup=$build/bin/quorvsetup.exe
view_tests=$build/bin/app_window_win32_test.exe
for file in "$wine" "$wineserver" "$setup" "$view_tests"; do
  [[ -n $file && -e $file ]] || { echo "windows-dialog-test: missing ${file:-wine}" >&2; exit 1; }
done

# One executable with the system's DLLs only (libstdc++, libgcc and
# winpthread are linked in).
dlls=$(x86_64-w64-mingw32-objdump -p "$setup" | awk '/DLL Name:/ {print $3}')
if grep -viE '^(kernel32|user32|gdi32|advapi32|shell32|comctl32|setupapi|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' \
  <<<"$dlls"; then
  echo "windows-dialog-test: quorvsetup.exe needs the DLLs above" >&2
  exit 1
fi
echo "quorvsetup.exe: $(stat -c %s "$setup") bytes, DLLs: $(echo $dlls | tr ' ' ',')"

# The simulator runs natively.
sim=$native/bin/quorvsim
if [[ ! -x $sim ]]; then
  [[ -f $native/CMakeCache.txt ]] || timeout 120 cmake -S . -B "$native" -G Ninja \
    -DQUORV_BUILD_GUI=OFF -DQUORV_BUILD_BENCH=OFF >/dev/null
  timeout 900 cmake --build "$native" -j"${JOBS:-2}" --target quorvsim >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorv-dialog.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  timeout 30 "$wineserver" -k 2>/dev/null || true
  timeout 30 "$wineserver" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

t=$SECONDS
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null  # its object dump at the end stays out of the log
timeout 300 "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
# The display has no window manager: Wine places the windows and draws their
# title bars itself, and does not wait for a manager to hide them (2 s for
# every window closed).
timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
echo "wine prefix on the display ready: $((SECONDS - t)) s"

t=$SECONDS
if ! QUORV_WINDOW_TESTS_NEED_DISPLAY=1 timeout 300 "$wine" "$view_tests" </dev/null \
  >"$work/view-tests.out" 2>&1; then
  tr -d '\r' <"$work/view-tests.out" >&2
  echo "windows-dialog-test: the view tests failed" >&2
  exit 1
fi
tr -d '\r' <"$work/view-tests.out" | grep -E '^\[  PASSED  \]'
echo "view tests under wine: $((SECONDS - t)) s"

# --- end to end over the simulator on COM5 ---------------------------------
t=$SECONDS
"$sim" --listen-speed 9600 --state "$work/probe.json" >"$work/sim.out" 2>&1 &
sim_pid=$!
pty=
for _ in $(seq 1 50); do
  pty=$(head -n 1 "$work/sim.out")
  [[ $pty == /dev/* ]] && break
  sleep 0.1
done
[[ $pty == /dev/* ]] || { echo "windows-dialog-test: quorvsim did not start" >&2; exit 1; }
ln -sf "$pty" "$WINEPREFIX/dosdevices/com5"
# As a user left it last time: COM5 (index 4) at 115200 (index 4); the
# addresses are not stored yet.
key='HKCU\Software\Vantrel\quorvAccess\Quorvex MPC85xx'
timeout 60 "$wine" reg add "$key" /v ComPort /t REG_DWORD /d 4 /f >/dev/null
timeout 60 "$wine" reg add "$key" /v Baudrate /t REG_DWORD /d 4 /f >/dev/null
picture="$work/window.bmp"
timeout 600 "$wine" "$setup" --unattended-update "Z:${picture//\//\\}" </dev/null 2>&1 | tr -d '\r'
status=${PIPESTATUS[0]}
if ((status != 0)); then
  echo "windows-dialog-test: quorvsetup.exe --unattended-update exited with $status" >&2
  exit 1
fi
mkdir -p "$(dirname "$screenshot")"
python3 scripts/bmp-to-png.py "$picture" "$screenshot"
echo "unattended update under wine: $((SECONDS - t)) s, window saved as $screenshot"

# Ok wrote the five settings, the addresses with their defaults.
settings=$(timeout 60 "$wine" reg query "$key" </dev/null | tr -d '\r')
echo "$settings"
for expected in 'Baudrate +REG_DWORD +0x4' 'ComPort +REG_DWORD +0x4' \
  'QuorvIP +REG_SZ +111\.111\.111\.111' 'Subnet +REG_SZ +255\.255\.255\.0' \
  'Gateway +REG_SZ +255\.255\.255\.255'; do
  grep -qE "^ +$expected\$" <<<"$settings" || {
    echo "windows-dialog-test: no setting $expected" >&2
    exit 1
  }
done
echo "windows dialog tests: $((SECONDS - start)) s"
