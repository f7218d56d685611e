#!/bin/sh
# quorvctl image-info against srec_info on the same S-record files.
#
#   bench/cli_image_info.sh [QUORVCTL] [RUNS] [RECORD_BYTES]
#
# QUORVCTL defaults to build/bin/quorvctl (use a release build). Each program
# reads each file whole, RUNS times (default 5) after one run that brings the
# file into the page cache, the two programs taking turns so that a load that
# comes and goes falls on both alike. Prints, for each file, each program's
# median, fastest and slowest wall time and its median CPU time (user +
# system), and the ratio srec_info / image-info of the medians with the
# lowest and highest ratio of one round; a file on which either program did
# not read every record gets no figures.
#
# The files, both of S3 records of RECORD_BYTES data bytes (default 32) in
# ascending addresses, no byte given twice:
#   area: the probe's firmware area filled once, about 1.85 MiB with 32-byte
#         records: the largest image of data records that the loader
#         accepts. image-info calls it good.
#   big:  the same records on past the area's end, to 32 MiB of file. The
#         loader refuses it at its first record past the area; image-info
#         reads and checks every record to the end all the same and reports
#         each such record as outside the area (verdict bad, exit status 5),
#         so both programs parse the whole file. (Filling a larger file with
#         records without data, as the peak memory images do, is no fair
#         comparison: srec_info warns on each of them.)
set -eu

ctl=${1:-build/bin/quorvctl}
runs=${2:-5}
record=${3:-32}
command -v srec_info >/dev/null || { echo "srec_info is not installed" >&2; exit 1; }
[ -x "$ctl" ] || { echo "no quorvctl at $ctl" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# write_image FILE BYTES: records while the file stays below BYTES; BYTES 0:
# the firmware area filled once.
write_image() {
  python3 - "$1" "$2" "$record" <<'PY'
import random, sys
random.seed(5)
path, limit, record = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
area_end = 0x1040000 + 3 * 0x40000
out = open(path, "w")
out.write("S00600004844521B\n")
size, address, chunk = 17, 0x1040004, []
while (address + record <= area_end) if limit == 0 else (size + 2 * record + 15 + 15 <= limit):
    body = bytes([record + 5]) + address.to_bytes(4, "big") + random.randbytes(record)
    line = "S3" + body.hex().upper() + "%02X\n" % (~sum(body) & 0xFF)
    chunk.append(line)
    size += len(line)
    address += record
out.write("".join(chunk))
out.write("S70501040004F1\n")
PY
}

# measure NAME FILE: both programs on FILE, $runs rounds.
measure() {
  python3 - "$runs" "$1" "$2" "$ctl" <<'PY'
import os, re, resource, statistics, subprocess, sys, time
runs, name, image, ctl = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
lines = sum(1 for _ in open(image, "rb"))

def once(cmd):
    """Wall and CPU seconds of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime

srec_cmd, info_cmd = ["srec_info", image], [ctl, "image-info", image]
srec = subprocess.run(srec_cmd, capture_output=True, text=True)
info = subprocess.run(info_cmd, capture_output=True, text=True)
rounds = []
for _ in range(runs):
    rounds.append((once(srec_cmd), once(info_cmd)))
# Both must have read every record: srec_info without a warning, image-info
# counting every line of the file.
read = re.search(r"(\d+) lines? read", info.stdout)
problems = []
if srec.returncode != 0 or srec.stderr.strip():
    problems.append("srec_info: exit %d, %s" % (srec.returncode, srec.stderr.strip()[:200]))
if not read or int(read.group(1)) != lines:
    problems.append("image-info read %s of %d lines" % (read.group(1) if read else "no", lines))
if problems:
    sys.stderr.write("%s file: not measured: %s\n" % (name, "; ".join(problems)))
    sys.exit(0)
verdict = re.search(r"^verdict\s+(\w+)", info.stdout, re.M)
med = statistics.median
s_wall = [r[0][0] for r in rounds]
q_wall = [r[1][0] for r in rounds]
s_cpu = [r[0][1] for r in rounds]
q_cpu = [r[1][1] for r in rounds]
ratios = [s / q for s, q in zip(s_wall, q_wall)]
print("%s file bytes %d" % (name, os.path.getsize(image)))
print("%s image-info verdict: %s, exit status %d" % (name, verdict.group(1) if verdict else "?", info.returncode))
for label, values in (("srec_info wall", s_wall), ("image-info wall", q_wall)):
    print("%s %s %.4f s" % (name, label, med(values)))
    print("%s %s min %.4f s" % (name, label, min(values)))
    print("%s %s max %.4f s" % (name, label, max(values)))
print("%s srec_info cpu %.4f s" % (name, med(s_cpu)))
print("%s image-info cpu %.4f s" % (name, med(q_cpu)))
print("%s ratio wall %.2f" % (name, med(s_wall) / med(q_wall)))
print("%s ratio wall min %.2f" % (name, min(ratios)))
print("%s ratio wall max %.2f" % (name, max(ratios)))
print("%s ratio cpu %.2f" % (name, med(s_cpu) / med(q_cpu)))
PY
}

write_image "$work/area.s3" 0
write_image "$work/big.s3" $((32 << 20))
measure area "$work/area.s3"
measure big "$work/big.s3"
