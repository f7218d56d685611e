#!/bin/sh
# quorvctl image-info against srec_info on the same S-record file: the
# firmware area filled once.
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

# The probe's firmware area filled once with S3 records of 32 data bytes in
# ascending addresses: the largest image of data records that the loader
# accepts (it refuses a byte given twice), about 1.7 MiB of file. A larger
# file could only add records without data, on each of which srec_info stops
# to warn.
python3 - "$image" <<'PY'
import random, sys
random.seed(5)
area_end = 0x1040000 + 3 * 0x40000
out = open(sys.argv[1], "w")
out.write("S00600004844521B\n")
address = 0x1040004
chunk = []
while address + 32 <= area_end:
    data = bytes(random.getrandbits(8) for _ in range(32))
    body = bytes([len(data) + 5]) + address.to_bytes(4, "big") + data
    chunk.append("S3" + body.hex().upper() + "%02X\n" % (~sum(body) & 0xFF))
    address += 32
out.write("".join(chunk))
out.write("S70501040004F1\n")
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
