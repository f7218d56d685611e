#!/bin/sh
# A station of N probes updated at once against one probe alone.
#
#   bench/station_update.sh [BUILD] [ROUNDS] [N...]
#
# BUILD defaults to build (its bin/ holds quorvctl, quorvsim and the sample
# images); ROUNDS to 3; N to "1 16 32 64". Each round, for each N: one
# `quorvsim --pace --probes N` at 115200 bit/s with blank probes, and one
# `quorvctl -p PORT ... update --verify` on all of its ports at once (the
# station's one process, a thread per probe). Prints per N and round the
# update's wall time, quorvctl's and the simulator's CPU time (user +
# system, from the kernel's accounts) and quorvctl's voluntary context
# switches, then per N the median, fastest and slowest wall time and the
# ratio of the median to N = 1's median (also each round's own ratio, min
# and max). A probe that fails is reported; its round still counts.
set -eu

build=${1:-build}
rounds=${2:-3}
shift 2 2>/dev/null || shift $#
counts=${*:-1 16 32 64}
bin=$build/bin
[ -x "$bin/quorvctl" ] && [ -x "$bin/quorvsim" ] || { echo "no programs in $bin" >&2; exit 1; }

python3 - "$bin" "$rounds" $counts <<'PY'
import os, statistics, subprocess, sys, time

bin_dir, rounds, counts = sys.argv[1], int(sys.argv[2]), [int(n) for n in sys.argv[3:]]
tick = os.sysconf("SC_CLK_TCK")

def cpu_of(pid):
    """User + system seconds of a running process, its threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def one(n):
    sim = subprocess.Popen([os.path.join(bin_dir, "quorvsim"), "--pace", "--probes", str(n),
                            "--listen-speed", "115200"], stdout=subprocess.PIPE, text=True)
    ports = [sim.stdout.readline().strip() for _ in range(n)]
    sim_cpu_before = cpu_of(sim.pid)
    args = [os.path.join(bin_dir, "quorvctl"), "-q", "-s", "115200"]
    for port in ports:
        args += ["-p", port]
    args += ["update", "--verify"]
    start = time.perf_counter()
    ctl = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(ctl.pid, 0)
    wall = time.perf_counter() - start
    sim_cpu = cpu_of(sim.pid) - sim_cpu_before
    err = ctl.stderr.read()
    sim.terminate()
    sim.wait()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        # Its time still counts: the other probes ran to their end.
        failed = [line for line in err.splitlines() if line.startswith("error:")]
        print(f"N {n}: quorvctl ended with {code}, {len(failed)} probe(s) failed: "
              f"{failed[0][:200] if failed else err[:200]}", flush=True)
    return wall, usage.ru_utime + usage.ru_stime, sim_cpu, usage.ru_nvcsw

results = {n: [] for n in counts}
for r in range(rounds):
    for n in counts:
        wall, ctl_cpu, sim_cpu, switches = one(n)
        results[n].append(wall)
        print(f"round {r + 1} N {n} wall {wall:.2f} s, quorvctl cpu {ctl_cpu:.2f} s "
              f"({100 * ctl_cpu / wall / n:.2f} % of a core per probe), quorvsim cpu "
              f"{sim_cpu:.2f} s ({100 * sim_cpu / wall:.1f} % of a core), quorvctl voluntary "
              f"switches {switches}", flush=True)
base = statistics.median(results[counts[0]])
for n in counts:
    walls = results[n]
    own = [w / b for w, b in zip(walls, results[counts[0]])]
    print(f"N {n}: median {statistics.median(walls):.2f} s (min {min(walls):.2f}, max "
          f"{max(walls):.2f}), ratio to N {counts[0]} {statistics.median(walls) / base:.3f} "
          f"(rounds: min {min(own):.3f}, max {max(own):.3f})")
PY
