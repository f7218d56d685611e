#!/usr/bin/env bash
# Builds the benchmarks in Release, runs each several times and writes the
# medians to docs/performance.md. Anyone can rerun it:
#
#   bench/perf_report.sh                 # build-perf, 5 runs, 2 build jobs
#   RUNS=9 JOBS=4 BUILD=/tmp/perf bench/perf_report.sh
#   UPDATE_RUNS=1 bench/perf_report.sh   # one round of the paced updates (about 6 minutes)
#   UPDATE_RUNS=0 bench/perf_report.sh   # no paced updates: their section says not measured
#   PERF_NOTE="..." bench/perf_report.sh # a note on the conditions, printed on the page
#   REPORT_ONLY=1 bench/perf_report.sh   # rewrite the page from the last run's raw figures
#
# Needs cmake, ninja, Google Benchmark, python3, srec_info (package srecord)
# for the image comparison, and strace to count the exchange's system calls.
# The paced updates take minutes each round (16-byte records one command per
# record: about 140 s), so CI only builds the benchmarks and never runs this.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-perf}
RUNS=${RUNS:-5}          # repetitions of the quick benchmarks
IMAGE_RUNS=${IMAGE_RUNS:-3}  # repetitions of the image benchmarks (large files)
JOBS=${JOBS:-2}
OUT=${OUT:-$ROOT/docs/performance.md}
RAW=$BUILD/perf-raw
mkdir -p "$RAW"

log() { printf '%s\n' "$*" >&2; }

UPDATE_RUNS=${UPDATE_RUNS:-3}  # rounds of the four paced updates, about 6 minutes each
UPDATE_PAYLOAD=${UPDATE_PAYLOAD:-425984}  # data bytes of the paced updates' image: 416 KiB
BACKUP_RUNS=${BACKUP_RUNS:-1}  # paced backups of the firmware area, about 80 s each
if [[ "${REPORT_ONLY:-0}" == 1 ]]; then
  # shellcheck source=/dev/null
  source "$RAW/stamp.env"
else
  MODEL=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -1)
  MACHINE="${MODEL:-unknown CPU}, $(nproc) cores"
  WHEN=$(date -u '+%Y-%m-%d %H:%M UTC')
  printf 'MACHINE=%q\nWHEN=%q\nRUNS=%q\nIMAGE_RUNS=%q\nUPDATE_RUNS=%q\nBACKUP_RUNS=%q\nPERF_NOTE=%q\n' \
    "$MACHINE" "$WHEN" "$RUNS" "$IMAGE_RUNS" "$UPDATE_RUNS" "$BACKUP_RUNS" "${PERF_NOTE:-}" \
    >"$RAW/stamp.env"
fi

if [[ "${REPORT_ONLY:-0}" != 1 ]]; then
  log "configuring $BUILD (Release)"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORV_BUILD_GUI=OFF \
    -DQUORV_BUILD_TESTS=OFF -DQUORV_BUILD_BENCH=ON >"$RAW/configure.log"
  TARGETS=(frame_bench sim_exchange_bench image_bench image_memory_probe connect_bench)
  log "building ${TARGETS[*]}"
  ninja -C "$BUILD" -j"$JOBS" "${TARGETS[@]}" >"$RAW/build.log"
  # The command-line benchmarks need quorvctl; without it they are reported as not measured.
  HAVE_CLI=0
  ALL_TARGETS=$(ninja -C "$BUILD" -t targets all 2>/dev/null || true)
  if grep -q '^cli_update_bench:' <<<"$ALL_TARGETS"; then
    log "building cli_update_bench cli_backup_bench quorvctl quorvsim"
    if ninja -C "$BUILD" -j"$JOBS" cli_update_bench cli_backup_bench quorvctl quorvsim \
      >"$RAW/build-cli.log" 2>&1; then
      HAVE_CLI=1
    else
      log "the command-line tool did not build; see $RAW/build-cli.log"
    fi
  fi

  # run_bench PROGRAM REPETITIONS: JSON with the aggregates in $RAW/PROGRAM.json.
  run_bench() {
    local program=$1 reps=$2
    log "running $program ($reps runs)"
    "$BUILD/bin/$program" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
      --benchmark_out="$RAW/$program.json" --benchmark_out_format=json >"$RAW/$program.txt" 2>&1
  }

  run_bench frame_bench "$RUNS"
  run_bench sim_exchange_bench "$RUNS"
  # The host thread's system calls per exchange, between the loop's markers.
  : >"$RAW/exchange_syscalls.txt"
  if command -v strace >/dev/null; then
    log "counting the exchange's system calls (strace)"
    strace -f -qq -o "$RAW/exchange.strace" "$BUILD/bin/sim_exchange_bench" \
      --benchmark_min_time=0.5 >/dev/null 2>&1 || true
    python3 - "$RAW/exchange.strace" >"$RAW/exchange_syscalls.txt" <<'PY' || true
import collections, re, sys
lines = open(sys.argv[1]).read().splitlines()
start = max(i for i, l in enumerate(lines) if "quorv-exchange-loop-start" in l and "resumed>" not in l)
tid = lines[start].split()[0]
calls, exchanges = collections.Counter(), 0
for line in lines[start + 1:]:
    who, what = line.split(None, 1)
    if who != tid:
        continue
    end = re.search(r"quorv-exchange-loop-end/(\d+)", what)
    if end:
        exchanges = int(end.group(1))
        break
    if not what.startswith("<..."):
        calls[re.match(r"(\w+)", what).group(1)] += 1
print(f"exchanges {exchanges}")
print(f"calls per exchange {sum(calls.values()) / exchanges:.2f}")
print("by call " + ", ".join(f"{name} {n / exchanges:.2f}" for name, n in calls.most_common()))
PY
  fi
  run_bench connect_bench "$RUNS"
  run_bench image_bench "$IMAGE_RUNS"

  rm -f "$RAW"/cli_update*.txt "$RAW"/cli_backup.txt
  : >"$RAW/cli_image_info.txt"
  if ((HAVE_CLI)); then
    # One round: the same payload in 32- and 16-byte records, one command per
    # record and packed, one after the other.
    for ((i = 1; i <= UPDATE_RUNS; i++)); do
      for record in 32 16; do
        for mode in faithful packed; do
          log "running cli_update_bench $UPDATE_PAYLOAD $record $mode (round $i of $UPDATE_RUNS)"
          "$BUILD/bin/cli_update_bench" "$UPDATE_PAYLOAD" "$record" "$mode" \
            >>"$RAW/cli_update_${record}_${mode}.txt" 2>>"$RAW/cli_update.err" || true
        done
      done
    done
    for ((i = 1; i <= BACKUP_RUNS; i++)); do
      log "running cli_backup_bench (run $i of $BACKUP_RUNS)"
      "$BUILD/bin/cli_backup_bench" >>"$RAW/cli_backup.txt" 2>>"$RAW/cli_backup.err" || true
    done
    if [[ -f "$ROOT/bench/cli_image_info.sh" ]]; then
      log "running cli_image_info.sh (best of $RUNS, its own method)"
      sh "$ROOT/bench/cli_image_info.sh" "$BUILD/bin/quorvctl" "$RUNS" \
        >"$RAW/cli_image_info.txt" 2>"$RAW/cli_image_info.err" || true
    fi
  fi
fi  # REPORT_ONLY

export MACHINE WHEN RUNS IMAGE_RUNS UPDATE_RUNS BACKUP_RUNS PERF_NOTE RAW OUT
python3 - <<'PY'
import collections, json, os, re, statistics

raw, machine, when = os.environ["RAW"], os.environ["MACHINE"], os.environ["WHEN"]
runs, image_runs = os.environ["RUNS"], os.environ["IMAGE_RUNS"]

def medians(program):
    """name -> the median aggregate entry of each benchmark."""
    try:
        with open(os.path.join(raw, program + ".json")) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    found = {}
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") == "median":
            found[b["run_name"]] = b
    return found

def pick(table, prefix):
    """The entry whose name is `prefix` or starts with `prefix/`, or {}."""
    return next((v for k, v in table.items() if k == prefix or k.startswith(prefix + "/")), {})

def fmt(x, digits=2):
    return "not measured" if x is None else f"{x:,.{digits}f}"

stamp = f"_Machine: {machine}. Measured: {when}. Medians of {{n}} runs._"
lines = ["# Performance", "",
         "Written by `bench/perf_report.sh` from one run; rerun it to refresh every figure.",
         "Release build, benchmarks from `bench/`. Every figure below is the median over",
         "several runs of the program named in its section.", ""]
if os.environ.get("PERF_NOTE"):
    lines += [f"_Note: {os.environ['PERF_NOTE']}_", ""]

# Frame codec.
frame = medians("frame_bench")
lines += ["## Frame codec throughput", "", stamp.format(n=runs), "",
          "| Operation | Payload bytes | Throughput (MiB/s) |", "|---|---|---|"]
for op in ("BM_EncodeFrame", "BM_FrameDecoder", "BM_FrameSend", "BM_FrameReceive"):
    for size in ("16", "242", "1498"):
        b = pick(frame, f"{op}/{size}")
        mibs = b["bytes_per_second"] / 2**20 if b and "bytes_per_second" in b else None
        lines.append(f"| {op[3:]} | {size} | {fmt(mibs, 1)} |")
lines += ["", "At 115200 bit/s the line carries 0.011 MiB/s, so the codec is never the limit.", ""]

# Exchange round trip.
ex = pick(medians("sim_exchange_bench"), "BM_ProgramMemoryExchange")
syscalls = "not measured"
try:
    with open(os.path.join(raw, "exchange_syscalls.txt")) as f:
        text = f.read()
except OSError:
    text = ""
m_calls = re.search(r"calls per exchange ([0-9.]+)", text)
m_by = re.search(r"by call (.*)", text)
if m_calls:
    syscalls = m_calls.group(1) + (f" ({m_by.group(1)})" if m_by else "")
lines += ["## Exchange round trip over a pseudo-terminal", "", stamp.format(n=runs), "",
          "One 16-byte program-memory command and its reply through the real serial backend",
          "to the unpaced simulator on a pseudo-terminal, against the same frames' time on",
          "the wire at 115200 bit/s. Host CPU: the host thread's own time per exchange,",
          "kernel included (the simulator runs in another thread), and the kernel's share of",
          "it. System calls: the host thread's calls per exchange, counted with strace over",
          "one timed loop.", "",
          "| Round trip (µs) | Wire time (µs) | Ratio to wire time | Host CPU (µs) | Kernel share | System calls |",
          "|---|---|---|---|---|---|",
          f"| {fmt(ex.get('exchange_us'), 0)} | {fmt(ex.get('wire_us'), 0)} | {fmt(ex.get('ratio_to_wire'))} "
          f"| {fmt(ex.get('host_cpu_us'), 1)} | {fmt(ex.get('host_kernel_share'))} | {syscalls} |", ""]

def figures(name):
    """label -> list of numbers from lines "label  number [unit]"."""
    found = collections.defaultdict(list)
    try:
        with open(os.path.join(raw, name)) as f:
            for line in f:
                m = re.match(r"^(\S.*?)\s+([0-9][0-9.]*)(\s+\S+)?\s*$", line)
                if m:
                    found[m.group(1)].append(float(m.group(2)))
    except OSError:
        pass
    return found

variants = [(record, mode) for record in ("32", "16") for mode in ("faithful", "packed")]
updates = {v: figures(f"cli_update_{v[0]}_{v[1]}.txt") for v in variants}
def med(v, key):
    values = updates[v].get(key)
    return statistics.median(values) if values else None
lines += ["## Firmware update against the paced simulator: one command per record and packed", "",
          stamp.format(n=os.environ["UPDATE_RUNS"]), ""]
if any(updates[v].get("programming ratio") for v in variants):
    payload = med(variants[0], "payload") or med(variants[1], "payload")
    lines += ["`quorvctl update --only firmware` of the same firmware payload in S-record images",
              "of 32-byte and of 16-byte records against `quorvsim --pace` at 115200 bit/s",
              "(`bench/cli_update_bench`), one program command per record (the default) and with",
              "`--packed` (commands of up to 1024 bytes). Figures over the programming phase: from",
              "the first program command to the marker's reply, taken from quorvctl's own trace.",
              "Line time: the same frames' bytes on the wire (ten bits a byte, DLE stuffing",
              "included) plus the loader's time per command (12 µs per programmed byte, at least",
              "1 ms). Speed-up: one command per record's time / packed time, from the same round.",
              "",
              "| Records | Mode | Payload (bytes) | Image file (bytes) | Program commands | Programming (ms) | Line time (ms) | Ratio to line time | Speed-up |",
              "|---|---|---|---|---|---|---|---|---|"]
    for record, mode in variants:
        v = (record, mode)
        speedup = ""
        if mode == "packed":
            pairs = zip(updates[(record, "faithful")].get("programming", []),
                        updates[v].get("programming", []))
            ratios = [f / p for f, p in pairs if p]
            speedup = fmt(statistics.median(ratios)) + "×" if ratios else "not measured"
        label = "one per record" if mode == "faithful" else "packed"
        lines.append(f"| {record} B | {label} | {fmt(med(v, 'payload'), 0)} | {fmt(med(v, 'image file'), 0)} | "
                     f"{fmt(med(v, 'program commands'), 0)} | {fmt(med(v, 'programming'), 0)} | "
                     f"{fmt(med(v, 'programming line time'), 0)} | {fmt(med(v, 'programming ratio'), 3)} | "
                     f"{speedup} |")
    lines += ["", "The whole run (process start, connect, erase, programming, final identify) against",
              "the line time of all its frames:", "",
              "| Records | Mode | Update (ms) | Line time (ms) | Ratio to line time |", "|---|---|---|---|---|"]
    for record, mode in variants:
        v = (record, mode)
        label = "one per record" if mode == "faithful" else "packed"
        lines.append(f"| {record} B | {label} | {fmt(med(v, 'quorvctl update'), 0)} | "
                     f"{fmt(med(v, 'line time'), 0)} | {fmt(med(v, 'ratio'), 3)} |")
    lines += [""]
else:
    lines += ["Not measured in this run (`UPDATE_RUNS=0`, or `bench/cli_update_bench` or `quorvctl`",
              "was not available).", ""]

backup = figures("cli_backup.txt")
def backup_med(key):
    values = backup.get(key)
    return statistics.median(values) if values else None
whole = []
try:
    with open(os.path.join(raw, "cli_backup.txt")) as f:
        whole = [float(m.group(1)) for m in re.finditer(r"^quorvctl backup\s+([0-9.]+) ms", f.read(), re.M)]
except OSError:
    pass
lines += ["## Backup and restore of the firmware area against the paced simulator", "",
          stamp.format(n=os.environ["BACKUP_RUNS"]), "",
          "`quorvctl backup --firmware FILE` of the whole firmware area (0x1040000 up to",
          "0x1100000, 786,432 bytes) against `quorvsim --pace` at 115200 bit/s",
          "(`bench/cli_backup_bench`): read commands of 1 KiB. Reading: from the first",
          "read request to the last reply, taken from quorvctl's own trace; line time as",
          "above (the frames' bytes on the wire plus the loader's time per command).", "",
          "| Read commands | Reading (ms) | Line time (ms) | Ratio to line time | Area's bytes alone (ms) | Whole run (ms) |",
          "|---|---|---|---|---|---|",
          f"| {fmt(backup_med('read commands'), 0)} | {fmt(backup_med('reading'), 0)} | "
          f"{fmt(backup_med('reading line time'), 0)} | {fmt(backup_med('reading ratio'), 3)} | "
          f"{fmt(backup_med('area bytes alone'), 0)} | "
          f"{fmt(statistics.median(whole) if whole else None, 0)} |", "",
          "`quorvctl restore --firmware FILE` from that backup, in the same run: from the",
          "first erase request to the last reply before the final identify (the erase,",
          "one program command per record and the read-back of the whole area), against",
          "the line time of the same frames with the loader's time per command.", "",
          "| Requests | Restoring (ms) | Line time (ms) | Ratio to line time (median, min, max) |",
          "|---|---|---|---|",
          f"| {fmt(backup_med('restore requests'), 0)} | {fmt(backup_med('restoring'), 0)} | "
          f"{fmt(backup_med('restore line time'), 0)} | {fmt(backup_med('restore ratio'), 3)} "
          f"({fmt(min(backup.get('restore ratio') or [0]), 3)}, "
          f"{fmt(max(backup.get('restore ratio') or [0]), 3)}) |", ""]

image = medians("image_bench")
lines += ["## Image check against srec_info", "", stamp.format(n=image_runs), ""]
check = pick(image, "BM_CheckVsSrecInfo")
info = figures("cli_image_info.txt")
def best(name, what):
    values = info.get(f"{name} {what}")
    return values[0] if values else None
if best("big", "ratio wall") or best("area", "ratio wall"):
    lines += ["`quorvctl image-info` against `srec_info` on the same files (`bench/cli_image_info.sh`;",
              f"medians of {runs} runs taking turns, page cache warm; the script's output also",
              "has each one's fastest and slowest run; CPU: user and system time). Both files hold S3 records of 32 data bytes in",
              "ascending addresses, no byte given twice:", "",
              "- *area*: the firmware area filled once, the largest image of data records that",
              "  the loader accepts; image-info calls it good.",
              "- *32 MiB*: the same records on past the area's end. The update refuses it at its",
              "  first record past the area; image-info reads and checks every record all the",
              "  same and reports each one outside the area (verdict bad), so both programs",
              "  parse the whole file. A file padded with records without data, as the peak",
              "  memory images below are, would be no fair comparison: srec_info warns on",
              "  each of them.", "",
              "| File | Size (MiB) | image-info (s) | srec_info (s) | image-info faster by | image-info CPU (s) | srec_info CPU (s) | Faster by, CPU |",
              "|---|---|---|---|---|---|---|---|"]
    for name, label in (("area", "area"), ("big", "32 MiB")):
        size = best(name, "file bytes")
        wall, cpu = best(name, "ratio wall"), best(name, "ratio cpu")
        lines.append(f"| {label} | {fmt(size / 2**20 if size else None, 2)} | "
                     f"{fmt(best(name, 'image-info wall'), 3)} | {fmt(best(name, 'srec_info wall'), 3)} | "
                     f"{fmt(wall, 1) + '×' if wall else 'not measured'} | "
                     f"{fmt(best(name, 'image-info cpu'), 3)} | {fmt(best(name, 'srec_info cpu'), 3)} | "
                     f"{fmt(cpu, 1) + '×' if cpu else 'not measured'} |")
    lines += ["", "The update's own check (`CheckFirmwareImage`), which reads the file with the same",
              "reader and record parser as image-info, in-process on the area file, against",
              "`srec_info` run on it (`image_bench`, medians):", ""]
else:
    lines += ["`quorvctl image-info` itself: not measured in this run. The update's own check",
              "(`CheckFirmwareImage`, every record read and checked with the same reader and record",
              "parser as image-info) against `srec_info` on the firmware area filled once with",
              "32-byte records (`image_bench`):", ""]
speedup = check.get("speedup")
lines += ["| Check (MiB/s) | srec_info (MiB/s) | Time ratio check / srec_info |", "|---|---|---|",
          f"| {fmt(check.get('check_MiB_per_s'), 1)} | {fmt(check.get('srec_info_MiB_per_s'), 1)} | "
          f"{fmt(1 / speedup if speedup else None)} |", ""]

lines += ["## Peak memory against image size", "", stamp.format(n=image_runs), "",
          "Peak resident set of a process that only checks the image, or checks and programs",
          "it into the in-process simulated probe (whose flash model itself holds about 1 MiB),",
          "as that process reports it (VmHWM). Each image fills the firmware area once with",
          "120-byte records (the 1 KiB one holds what fits); the rest of the file is S3",
          "records without data, which the loader reads and checks whole. Every one is an",
          "image the loader accepts and programs.", "",
          "| Image (MiB) | Check: peak (MiB) | Program: peak (MiB) |", "|---|---|---|"]
for size in ("0", "4", "16", "64"):
    def peak(mode):
        b = pick(image, f"BM_PeakMemory/{mode}/{size}")
        return b.get("image_MiB"), b.get("max_rss_MiB")
    size_c, check_peak = peak(0)
    _, program_peak = peak(1)
    label = "1 KiB" if size == "0" else fmt(size_c, 1)
    lines.append(f"| {label} | {fmt(check_peak, 1)} | {fmt(program_peak, 1)} |")
lines += [""]

conn = medians("connect_bench")
lines += ["## Connect time", "", stamp.format(n=runs), "",
          "Opening the link over a pseudo-terminal to the unpaced simulator, against the fixed",
          "waits of link start-up: 300 ms after the sync bytes at each speed tried and 300 ms",
          "after the speed reply; the search path also waits out one unanswered ping: a 100 ms",
          "read attempt, then the 200 ms reply limit counted from its end.",
          "Spread: the slowest connect of a run minus the fastest (the median over the runs).", "",
          "| Path | Connect (ms) | Fixed waits (ms) | Ratio | Spread (ms) |", "|---|---|---|---|---|"]
for name, label in (("BM_ConnectQuickCheck", "quick check (loader already at 115200)"),
                    ("BM_ConnectSearchFrom9600", "search from 9600, switch to 115200")):
    b = pick(conn, name)
    lines.append(f"| {label} | {fmt(b.get('connect_ms'), 1)} | {fmt(b.get('fixed_wait_ms'), 0)} | "
                 f"{fmt(b.get('ratio_to_fixed'), 3)} | {fmt(b.get('spread_ms'), 1)} |")
lines += [""]

with open(os.environ["OUT"], "w") as f:
    f.write("\n".join(lines))
PY
log "wrote $OUT"
