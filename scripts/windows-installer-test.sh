#!/usr/bin/env bash
# The Windows installer and the Windows programs on a serial port, under Wine:
#  1. builds quorvaccess-VERSION-win64.exe (cpack -G NSIS) from the cross-build;
#  2. installs it silently (/S) into a folder of the Wine prefix (/D=), checks
#     the installed files and the Start-menu entries, and runs the installed
#     quorvctl.exe --version;
#  3. maps a quorvsim pseudo-terminal as COM5 and runs the installed
#     quorvctl.exe ports and -p COM5 update --verify against it;
#  4. uninstalls silently and checks that no file, Start-menu entry or
#     uninstall registry key is left behind.
# Every Wine step has a time limit. Exits non-zero when anything fails.
#   BUILD_DIR=build-win         the finished mingw-w64 build (the default)
#   NATIVE_BUILD_DIR=build      where bin/quorvsim is; built there (that
#                               target only) when missing
#   WINEPREFIX                  a prefix to use (scripts/windows-test.sh passes
#                               its own); without it, a temporary one
#   EVIDENCE_DIR=DIR            also write there the registry keys and the
#                               program folder before the install, after it
#                               and after the uninstall
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build-win}
native=${NATIVE_BUILD_DIR:-$root/build}
start=$SECONDS

fail() {
  echo "windows-installer-test: $*" >&2
  exit 1
}

wine_tool() {
  if [[ -x /usr/lib/wine/$1 ]]; then echo "/usr/lib/wine/$1"; else command -v "$1" 2>/dev/null; fi
}
wine=$(wine_tool wine64 || wine_tool wine || true)
wineserver=$(wine_tool wineserver || true)
[[ -n $wine && -n $wineserver ]] || fail "wine64 is not installed"
command -v makensis >/dev/null || fail "makensis is not installed (Debian package nsis)"
[[ -x $build/bin/quorvctl.exe ]] || fail "no cross-build in $build (run scripts/windows-test.sh)"

sim_pid=
own_prefix=
cleanup() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; fi
  if [[ -n $own_prefix ]]; then
    timeout 30 "$wineserver" -k 2>/dev/null || true
    timeout 30 "$wineserver" -w 2>/dev/null || true
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT
if [[ -z ${WINEPREFIX:-} ]]; then
  own_prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorv-wine.XXXXXX")
  export WINEPREFIX=$own_prefix
  unset DISPLAY WAYLAND_DISPLAY
  "$wineserver" -p </dev/null >/dev/null 2>&1
  timeout 300 "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

run_wine() {
  local limit=$1
  shift
  timeout "$limit" "$wine" "$@" </dev/null 2>&1 | tr -d '\r'
}

# The files of the prefix's C: drive, without temporary folders (the
# uninstaller runs from a copy of itself there).
drive_files() {
  (cd "$WINEPREFIX/drive_c" && find . -path '*/[Tt]emp' -prune -o -print | sort)
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\quorvAccess installation'
vendor_key='HKLM\Software\Vantrel'

# What the installer touches, as text: its registry keys and the program folder.
record() {
  [[ -n ${EVIDENCE_DIR:-} ]] || return 0
  mkdir -p "$EVIDENCE_DIR"
  {
    for key in "$uninstall_key" "$vendor_key"; do
      echo "> reg query \"$key\" /s"
      run_wine 60 reg query "$key" /s || true
    done
    echo "> program folder and Start menu"
    (cd "$WINEPREFIX/drive_c" && find . -path '*quorv-installer-test*' -o -path '*Programs/quorvAccess*' | sort)
  } >"$EVIDENCE_DIR/installer-$1.txt"
}

# --- 1. the installer -------------------------------------------------------
t=$SECONDS
rm -f "$build"/quorvaccess-*-win64.exe
(cd "$build" && timeout 300 cpack -G NSIS >/dev/null)
installer=$(ls "$build"/quorvaccess-*-win64.exe)
echo "installer $(basename "$installer"): $(stat -c %s "$installer") bytes, built in $((SECONDS - t)) s"

# --- 2. silent install ------------------------------------------------------
before=$(drive_files)
record before
folder_win='C:\quorv-installer-test'
folder=$WINEPREFIX/drive_c/quorv-installer-test
# /D= must come last and unquoted.
run_wine 300 "$installer" /S "/D=$folder_win" >/dev/null
expected=(quorvctl.exe Uninstall.exe README.txt LICENSE.txt QVXPQ3FW.105 COPJED20.105 COPJED21.105)
if [[ -e $build/bin/quorvsetup.exe ]]; then expected+=(quorvsetup.exe); fi
for f in "${expected[@]}"; do
  [[ -f $folder/$f ]] || fail "the installer put no $f into $folder_win"
done
menu=$(cd "$WINEPREFIX/drive_c" && find . -type d -path '*/Start Menu/Programs/quorvAccess')
[[ -n $menu && -f $WINEPREFIX/drive_c/$menu/Uninstall.lnk ]] ||
  fail "no Start-menu folder quorvAccess with its Uninstall entry"
# Entries named by what they open.
entries=("quorvctl command prompt.lnk" "quorvAccess README.lnk")
icon=quorvctl.exe
if [[ -e $build/bin/quorvsetup.exe ]]; then
  entries+=("quorvAccess.lnk")
  icon=quorvsetup.exe
fi
for entry in "${entries[@]}"; do
  [[ -f "$WINEPREFIX/drive_c/$menu/$entry" ]] || fail "no Start-menu entry $entry"
done
run_wine 60 reg query "$uninstall_key" /v UninstallString >/dev/null ||
  fail "no uninstall entry in the registry"
# The uninstall list shows the program's icon, not a folder's.
display_icon=$(run_wine 60 reg query "$uninstall_key" /v DisplayIcon | grep DisplayIcon || true)
[[ $display_icon == *"\\$icon"* ]] || fail "the uninstall entry's icon is not $icon: $display_icon"
record installed
version=$(run_wine 60 "$folder/quorvctl.exe" --version)
[[ $version == "quorvctl "[0-9]* ]] || fail "the installed quorvctl.exe --version said: $version"
echo "installed silently, Start menu ${menu#./}; $version"
# Its help names Windows ports and folders.
help=$(run_wine 60 "$folder/quorvctl.exe" --help)
grep -q -- '-p COM3 info' <<<"$help" || fail "quorvctl.exe --help has no COM port example"
! grep -nE '/dev/|\.\./share' <<<"$help" || fail "quorvctl.exe --help shows Unix paths"

# --- 3. the installed quorvctl.exe on a simulated probe mapped as COM5 -----
sim=$native/bin/quorvsim
if [[ ! -x $sim ]]; then
  t=$SECONDS
  timeout 120 cmake -S . -B "$native" -G Ninja >/dev/null
  timeout 1800 cmake --build "$native" --target quorvsim -j"${JOBS:-2}" >/dev/null
  echo "quorvsim built natively: $((SECONDS - t)) s"
fi
# The link in dosdevices is enough to open COM5. For Wine to list it as a
# serial port (HARDWARE\DEVICEMAP\SERIALCOMM) it must be one of Wine's own
# ports, which Wine sets up when its server starts: hence the restart.
com5=$WINEPREFIX/dosdevices/com5
rm -f "$com5"
sim_out=$WINEPREFIX/quorvsim.out
"$sim" --link "$com5" >"$sim_out" &
sim_pid=$!
for _ in $(seq 50); do [[ -L $com5 ]] && break || sleep 0.1; done
[[ -L $com5 ]] || fail "quorvsim made no device link"
run_wine 60 reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$(head -n1 "$sim_out")" /f >/dev/null
timeout 30 "$wineserver" -k || true
timeout 30 "$wineserver" -w || true
# Started again as windows-test.sh starts it: persistent, and with the
# services' output detached, so that none holds a pipe of this script open.
"$wineserver" -p </dev/null >/dev/null 2>&1
timeout 300 "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
ports=$(run_wine 60 "$folder/quorvctl.exe" ports)
echo "quorvctl.exe ports with a pseudo-terminal as COM5:"
sed 's/^/  /' <<<"$ports"
grep -qE '^COM5( |$)' <<<"$ports" || fail "quorvctl.exe ports does not list COM5"
# Only ports that exist: COM19 is nowhere in the prefix.
! grep -qE '^COM19( |$)' <<<"$ports" || fail "quorvctl.exe ports lists the absent COM19"
t=$SECONDS
update=$(run_wine 300 "$folder/quorvctl.exe" -p COM5 -q update --verify) ||
  fail "quorvctl.exe -p COM5 update --verify failed: $update"
echo "quorvctl.exe -p COM5 update --verify: exit 0 in $((SECONDS - t)) s"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
rm -f "$com5"

# --- 4. silent uninstall ----------------------------------------------------
# The uninstaller hands over to a copy of itself and returns at once: wait
# for the copy to remove the original.
run_wine 120 "$folder/Uninstall.exe" /S >/dev/null
for _ in $(seq 120); do [[ -e $folder/Uninstall.exe ]] && sleep 0.5 || break; done
left=$(comm -13 <(echo "$before") <(drive_files))
[[ -z $left ]] || fail "left behind after the uninstall:"$'\n'"$left"
record uninstalled
# The vendor's key goes with the installer's own when nothing else is in it.
for key in "$uninstall_key" "$vendor_key"; do
  if run_wine 60 reg query "$key" >/dev/null; then fail "$key is still in the registry"; fi
done
echo "uninstalled silently: no file, Start-menu entry or registry entry left"
echo "windows installer test: $((SECONDS - start)) s"
