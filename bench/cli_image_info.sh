#!/bin/sh
# quorvctl image-info against srec_info on the same 32 MiB S-record file.
#
#   bench/cli_image_info.sh [QUORVCTL] [RUNS]
#
# QUORVCTL defaults to build/bin/quorvctl (use a release build). Each program
# reads the whole file; the best of RUNS runs (default 5) counts, after one
# run that brings the file into the page cache. hyperfine is used when it is
# installed. Prints both times and the ratio srec_info / quorvctl.
set -eu

ctl=${1:-build/bin/quorvctl}
runs=${2:-5}
command -v srec_info >/dev/null || { echo "srec_info is not installed" >&2; exit 1; }
[ -x "$ctl" ] || { echo "no quorvctl at $ctl" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
image=$work/big.s3

# 32 MiB of S3 records with 32 data bytes each, in ascending addresses. The
# file is larger than the probe's firmware sectors, so quorvctl ends with
# status 5 ("does not fit"), but only after reading every record.
python3 - "$image" <<'PY'
import random, sys
random.seed(5)
target = 32 * 1024 * 1024
out = open(sys.argv[1], "w")
out.write("S00600004844521B\n")
written, address = 0, 0x1040004
chunk = []
while written < target:
    data = bytes(random.getrandbits(8) for _ in range(32))
    body = bytes([len(data) + 5]) + address.to_bytes(4, "big") + data
    line = "S3" + body.hex().upper() + "%02X\n" % (~sum(body) & 0xFF)
    chunk.append(line)
    written += len(line)
    address += 32
    if len(chunk) == 4096:
        out.write("".join(chunk)); chunk = []
out.write("".join(chunk))
out.write("S70500000000FA\n")
PY
echo "file: $(wc -c <"$image") bytes"

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$runs" -i --export-json "$work/h.json" \
    "srec_info $image" "$ctl image-info $image" >&2
  python3 - "$work/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
s, q = min(r[0]["times"]), min(r[1]["times"])
print("srec_info          %.3f s" % s)
print("quorvctl image-info %.3f s" % q)
print("ratio              %.1f" % (s / q))
PY
  exit 0
fi

# Best wall time of RUNS runs, in seconds.
best() {
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - t)
print("%.4f" % min(times))
PY
}
s=$(best srec_info "$image")
q=$(best "$ctl" image-info "$image")
echo "srec_info           $s s"
echo "quorvctl image-info $q s"
python3 -c "print('ratio               %.1f' % ($s / $q))"
