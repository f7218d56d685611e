#!/usr/bin/env bash
# The main job, end to end, without hardware: start a simulated probe on a
# pseudo-terminal and bring its firmware and logic to the sample images.
#   scripts/demo.sh            the dialog when there is a display, else quorvctl
#   scripts/demo.sh --cli      always quorvctl
#   xvfb-run -a scripts/demo.sh
#                              the dialog on a virtual display: it connects and
#                              updates by itself, saves its window as
#                              build/demo-window.png and closes
# On a display of your own the dialog opens on the simulator's port and stays
# open: press Connect, then Update, then Ok or Cancel.
# It installs only what the demo needs (no Wine, no cross-compiler) and, in a
# build folder that does not exist yet, builds only the programs it runs.
# Environment:
#   QUORV_BUILD_DIR=dir        build there instead of build/
#   QUORV_DEMO_UNATTENDED=1|0  force the dialog's unattended run on or off
#                              (default: on under Xvfb only)
#   QUORV_DEMO_SECONDS=n       close an attended dialog after n seconds
set -euo pipefail
cd "$(dirname "$0")/.."

mode=auto
[[ "${1:-}" == "--cli" ]] && mode=cli
if [[ $mode == auto ]]; then
  if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then mode=gui; else mode=cli; fi
fi

# A display nobody watches: the X server behind $DISPLAY is an Xvfb.
on_virtual_display() {
  [[ -n ${DISPLAY:-} ]] || return 1
  local display=${DISPLAY#*:}
  display=":${display%%.*}"
  ps -eo args= | grep -Eq "^(/usr/bin/)?Xvfb ${display}( |$)"
}
unattended=${QUORV_DEMO_UNATTENDED:-}
if [[ -z $unattended ]]; then
  if [[ $mode == gui ]] && on_virtual_display; then unattended=1; else unattended=0; fi
fi

QUORV_DEPS=demo scripts/install-deps.sh
# Only the programs this run starts: the simulator, and the dialog or quorvctl.
targets=(quorvsim)
if [[ $mode == gui ]]; then targets+=(quorvsetup); else targets+=(quorvctl); fi
build=${QUORV_BUILD_DIR:-build}
if [[ ! -f $build/build.ninja ]]; then
  # Tests and benchmarks are not needed here; scripts/test.sh switches them on.
  cmake -S . -B "$build" -G Ninja -DQUORV_BUILD_TESTS=OFF -DQUORV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]}"
bin=$build/bin

work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A probe with old firmware and no logic, listening at 9600 bit/s as a loader
# does after reset; the tool negotiates 115200.
"$bin/quorvsim" --listen-speed 9600 --serial 12345678 --state "$work/probe.json" \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
  [[ -s "$work/sim.out" ]] && break
  sleep 0.1
done
port=$(head -n 1 "$work/sim.out")
[[ -n $port ]] || { echo "the simulator did not start:" >&2; cat "$work/sim.err" >&2; exit 1; }
echo "simulated probe on $port"

if [[ $mode == gui ]]; then
  # Seed the stored settings so that the dialog opens on the simulator's
  # port, in a configuration folder of the demo's own: the user's real
  # settings (their own port and addresses) stay as they are.
  export XDG_CONFIG_HOME="$work/config"
  conf="$XDG_CONFIG_HOME/Vantrel/quorvAccess.conf"
  mkdir -p "$(dirname "$conf")"
  cat >"$conf" <<CONF
[Quorvex%20MPC85xx]
Baudrate=4
ComPort=0
ComPortName=$port
CONF
  if ((unattended)); then
    picture=$build/demo-window.png
    echo "quorvsetup opens on $port, connects and updates by itself"
    "$bin/quorvsetup" --unattended-update "$picture"
  elif [[ -n ${QUORV_DEMO_SECONDS:-} ]]; then
    echo "quorvsetup opens on $port for $QUORV_DEMO_SECONDS s: press Connect, then Update"
    status=0
    timeout "$QUORV_DEMO_SECONDS" "$bin/quorvsetup" || status=$?
    ((status == 0 || status == 124)) || exit "$status"
  else
    echo "quorvsetup opens on $port: press Connect, then Update"
    "$bin/quorvsetup"
  fi
else
  "$bin/quorvctl" --port "$port" --speed 115200 info
  "$bin/quorvctl" --port "$port" --speed 115200 update --verify
  "$bin/quorvctl" --port "$port" --speed 115200 info
fi
