#!/usr/bin/env bash
# quorvctl update through ser2net (rfc2217://127.0.0.1:PORT) against the same
# update on the simulator's pseudo-terminal directly, unpaced and paced
# (--pace: the simulator sends at the line speed in real time and takes the
# loader's time per command, as a real probe does).
#
#   bench/ser2net_update.sh [BUILD] [RUNS]
#
# BUILD defaults to build/ (use a Release build); its bin/ holds quorvctl,
# quorvsim and the sample images. Each run starts a fresh simulated probe
# listening at 115200 bit/s and updates its firmware and logic; the median of
# RUNS runs (default 3) counts. Prints both times and the ratio
# ser2net / direct for each pacing; the goal is at most 1.10 paced.
set -euo pipefail

build=${1:-build}
runs=${2:-3}
bin=$build/bin
command -v ser2net >/dev/null || [[ -x /usr/sbin/ser2net ]] || {
  echo "ser2net is not installed" >&2
  exit 1
}
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[[ -x $bin/quorvctl && -x $bin/quorvsim ]] || { echo "no quorvctl/quorvsim in $bin" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorv-ser2net-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A loopback port nothing listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One update; prints its wall time in ms. $1: pace flag or "", $2: direct|ser2net.
one_run() {
  local pace=$1 via=$2 link=$work/probe port target start end
  rm -f "$link" "$work/out"
  "$bin/quorvsim" --listen-speed 115200 --link "$link" $pace >"$work/out" 2>&1 &
  local sim=$!
  pids+=("$sim")
  for _ in $(seq 50); do [[ -e $link ]] && break; sleep 0.1; done
  target=$link
  local server=""
  if [[ $via == ser2net ]]; then
    port=$(free_port)
    cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &probe
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$port
  connector: serialdev,$link,115200n81,local
  options:
    kickolduser: false
    chardelay: false
EOF
    "$ser2net" -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >/dev/null 2>&1 &
    server=$!
    pids+=("$server")
    for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
    target=rfc2217://127.0.0.1:$port
  fi
  start=$(now_ms)
  "$bin/quorvctl" -q -p "$target" --images "$bin" update >/dev/null
  end=$(now_ms)
  [[ -n $server ]] && { kill "$server"; wait "$server" 2>/dev/null || true; }
  kill "$sim"
  wait "$sim" 2>/dev/null || true
  echo $((end - start))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

for pacing in unpaced paced; do
  flag=""
  [[ $pacing == paced ]] && flag=--pace
  # Direct and through the server take turns, so that a change in the
  # machine's load falls on both alike.
  direct=() served=()
  for _ in $(seq "$runs"); do
    direct+=("$(one_run "$flag" direct)")
    served+=("$(one_run "$flag" ser2net)")
  done
  declare -A best=()
  best[direct]=$(printf '%s\n' "${direct[@]}" | median)
  best[ser2net]=$(printf '%s\n' "${served[@]}" | median)
  ratio=$(awk -v a="${best[ser2net]}" -v b="${best[direct]}" 'BEGIN {printf "%.2f", a / b}')
  echo "$pacing: direct ${best[direct]} ms, through ser2net ${best[ser2net]} ms, ratio $ratio"
done
