#!/bin/sh
# How often quorvctl wakes, and how much CPU it takes, per exchange of a
# firmware update in 16-byte program commands against the paced simulator at
# 115200 bit/s.
#
#   bench/ctl_wakeups.sh [BUILD] [ROUNDS]
#
# BUILD defaults to build (its bin/ holds quorvctl and quorvsim); ROUNDS to
# 3. Each round updates a blank `quorvsim --pace` twice, with images of 16 KiB
# and of 80 KiB in 16-byte S3 records (`quorvctl update --only firmware`),
# under /usr/bin/time (voluntary context switches: each is a wait that ended,
# a wake-up; CPU: user + system); one more update of each with --trace counts
# the exchanges (the timed runs write no trace, which would cost its own). The
# difference of the two runs divided by the difference in exchanges is what
# one more program exchange costs, without the start, connect and erase that
# both runs share. One more pair of runs under `strace -c -f` gives the
# system calls per exchange the same way. Prints each round, then medians.
set -eu

build=${1:-build}
rounds=${2:-3}
bin=$build/bin
[ -x "$bin/quorvctl" ] && [ -x "$bin/quorvsim" ] || { echo "no programs in $bin" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }

python3 - "$bin" "$rounds" <<'PY'
import os, re, statistics, subprocess, sys, tempfile

bin_dir, rounds = sys.argv[1], int(sys.argv[2])
ctl, sim = os.path.join(bin_dir, "quorvctl"), os.path.join(bin_dir, "quorvsim")
work = tempfile.mkdtemp()

def write_image(folder, payload):
    """S3 records of 16 bytes from just after the marker word, as firmware 1.05."""
    os.makedirs(folder, exist_ok=True)
    lines, address = ["S00600004844521B"], 0x1040004
    for at in range(0, payload, 16):
        body = bytes([21]) + address.to_bytes(4, "big") + bytes((at + i) & 0xFF for i in range(16))
        lines.append("S3" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF))
        address += 16
    lines.append("S70501040004F1")
    with open(os.path.join(folder, "QVXPQ3FW.105"), "w") as f:
        f.write("\n".join(lines) + "\n")

small, large = os.path.join(work, "small"), os.path.join(work, "large")
write_image(small, 16 << 10)
write_image(large, 80 << 10)

def update(images, wrapper, traced=False):
    """One update of a blank paced probe under `wrapper`: (exchanges or 0, wrapper's report)."""
    probe = subprocess.Popen([sim, "--pace", "--listen-speed", "115200"],
                             stdout=subprocess.PIPE, text=True)
    device = probe.stdout.readline().strip()
    trace, report = os.path.join(work, "trace"), os.path.join(work, "report")
    if os.path.exists(report):
        os.remove(report)
    args = wrapper(report) + [ctl, "-q"] + (["--trace"] if traced else []) + [
        "-p", device, "-s", "115200", "--images", images, "update", "--only", "firmware"]
    with open(trace, "w") as out:
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=out)
    probe.terminate()
    probe.wait()
    if done.returncode != 0:
        sys.exit("quorvctl failed: %s" % open(trace).read()[-500:])
    exchanges = sum(1 for line in open(trace) if " -> " in line)
    return exchanges, open(report).read() if os.path.exists(report) else ""

exchanges = {images: update(images, lambda report: [], traced=True)[0] for images in (small, large)}

def timed(images):
    text = update(images, lambda report: ["/usr/bin/time", "-v", "-o", report])[1]
    n = exchanges[images]
    number = lambda label: float(re.search(label + r": ([\d.]+)", text).group(1))
    return (n, number("Voluntary context switches"),
            number(r"User time \(seconds\)") + number(r"System time \(seconds\)"))

figures = []
for r in range(rounds):
    n1, switches1, cpu1 = timed(small)
    n2, switches2, cpu2 = timed(large)
    dn = n2 - n1
    wakeups, cpu_us = (switches2 - switches1) / dn, (cpu2 - cpu1) * 1e6 / dn
    figures.append((wakeups, cpu_us))
    print(f"round {r + 1}: {n1} and {n2} exchanges; {switches1:.0f} and {switches2:.0f} "
          f"voluntary switches, {cpu1:.3f} and {cpu2:.3f} s CPU: {wakeups:.2f} wake-ups and "
          f"{cpu_us:.1f} us CPU per exchange", flush=True)
for i, what in enumerate(("wake-ups per exchange", "CPU us per exchange")):
    values = [f[i] for f in figures]
    print(f"{what}: median {statistics.median(values):.2f} (min {min(values):.2f}, "
          f"max {max(values):.2f})")

def calls(images):
    text = update(images, lambda report: ["strace", "-c", "-f", "-o", report])[1]
    n = exchanges[images]
    found = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
            found[fields[-1]] = int(fields[3])
    return n, found

n1, calls1 = calls(small)
n2, calls2 = calls(large)
per = {name: (calls2.get(name, 0) - calls1.get(name, 0)) / (n2 - n1) for name in calls2}
busy = sorted(per.items(), key=lambda kv: -kv[1])[:6]
print(f"system calls per exchange (strace -c -f): total {sum(per.values()):.2f}: " +
      ", ".join(f"{name} {count:.2f}" for name, count in busy))
PY
