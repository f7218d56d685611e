#!/usr/bin/env bash
# Builds the benchmarks in Release, runs each several times and writes the
# medians to docs/performance.md. Anyone can rerun it:
#
#   bench/perf_report.sh                 # build-perf, 5 runs, 2 build jobs
#   RUNS=9 JOBS=4 BUILD=/tmp/perf bench/perf_report.sh
#   REPORT_ONLY=1 bench/perf_report.sh   # rewrite the page from the last run's raw figures
#
# Needs cmake, ninja, Google Benchmark, python3, and srec_info (package
# srecord) for the image comparison.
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

UPDATE_RUNS=${UPDATE_RUNS:-3}  # a paced 1 MiB update takes about 90 s of line time
if [[ "${REPORT_ONLY:-0}" == 1 ]]; then
  # shellcheck source=/dev/null
  source "$RAW/stamp.env"
else
  MODEL=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -1)
  MACHINE="${MODEL:-unknown CPU}, $(nproc) cores"
  WHEN=$(date -u '+%Y-%m-%d %H:%M UTC')
  printf 'MACHINE=%q\nWHEN=%q\nRUNS=%q\nIMAGE_RUNS=%q\nUPDATE_RUNS=%q\n' "$MACHINE" "$WHEN" \
    "$RUNS" "$IMAGE_RUNS" "$UPDATE_RUNS" >"$RAW/stamp.env"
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
    log "building cli_update_bench quorvctl quorvsim"
    if ninja -C "$BUILD" -j"$JOBS" cli_update_bench quorvctl quorvsim >"$RAW/build-cli.log" 2>&1; then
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
  run_bench connect_bench "$RUNS"
  run_bench image_bench "$IMAGE_RUNS"

  : >"$RAW/cli_update.txt"
  : >"$RAW/cli_image_info.txt"
  if ((HAVE_CLI)); then
    for ((i = 1; i <= UPDATE_RUNS; i++)); do
      log "running cli_update_bench ($i of $UPDATE_RUNS)"
      "$BUILD/bin/cli_update_bench" >>"$RAW/cli_update.txt" 2>>"$RAW/cli_update.err" || true
    done
    if [[ -f "$ROOT/bench/cli_image_info.sh" ]]; then
      log "running cli_image_info.sh (best of $RUNS, its own method)"
      sh "$ROOT/bench/cli_image_info.sh" "$BUILD/bin/quorvctl" "$RUNS" \
        >"$RAW/cli_image_info.txt" 2>"$RAW/cli_image_info.err" || true
    fi
  fi
fi  # REPORT_ONLY

export MACHINE WHEN RUNS IMAGE_RUNS UPDATE_RUNS RAW OUT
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
lines += ["## Exchange round trip over a pseudo-terminal", "", stamp.format(n=runs), "",
          "One 16-byte program-memory command and its reply through the real serial backend",
          "to the unpaced simulator on a pseudo-terminal, against the same frames' time on",
          "the wire at 115200 bit/s.", "",
          "| Round trip (µs) | Wire time (µs) | Ratio to wire time |", "|---|---|---|",
          f"| {fmt(ex.get('exchange_us'), 0)} | {fmt(ex.get('wire_us'), 0)} | {fmt(ex.get('ratio_to_wire'))} |", ""]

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

update = figures("cli_update.txt")
med = lambda key: statistics.median(update[key]) if update.get(key) else None
lines += ["## Full update of a 1 MiB image against the paced simulator", "",
          stamp.format(n=os.environ["UPDATE_RUNS"]), ""]
if update.get("ratio"):
    lines += ["`quorvctl update` of a 1 MiB S-record image against `quorvsim --pace` at 115200",
              "bit/s (`bench/cli_update_bench`). Line time: every frame's bytes on the wire plus",
              "the loader's own time per command; the run includes start-up, connect and the",
              "final identify.", "",
              "| Update (ms) | Line time (ms) | Ratio to line time |", "|---|---|---|",
              f"| {fmt(med('quorvctl update'), 0)} | {fmt(med('line time'), 0)} | {fmt(med('ratio'), 3)} |", ""]
else:
    lines += ["Not measured: `bench/cli_update_bench` or `quorvctl` was not available in this run.", ""]

image = medians("image_bench")
lines += ["## Image check against srec_info", "", stamp.format(n=image_runs), ""]
check = pick(image, "BM_CheckVsSrecInfo/32")
info = figures("cli_image_info.txt")
if info.get("ratio"):
    lines += ["`quorvctl image-info` against `srec_info` on the same 32 MiB file",
              f"(`bench/cli_image_info.sh`; that script reports the best of {runs} runs, not the median):", "",
              "| quorvctl image-info (s) | srec_info (s) | Time ratio image-info / srec_info |",
              "|---|---|---|",
              f"| {fmt(info['quorvctl image-info'][0], 3) if info.get('quorvctl image-info') else 'not measured'} | "
              f"{fmt(info['srec_info'][0], 3) if info.get('srec_info') else 'not measured'} | "
              f"{fmt(1 / info['ratio'][0], 3)} |", "",
              "The update's own check (`CheckFirmwareImage`), which reads the file with the same",
              "reader and record parser as image-info, on a 32 MiB file, against `srec_info`",
              "(`image_bench`, medians):", ""]
else:
    lines += ["`quorvctl image-info` itself: not measured in this run. The update's own check",
              "(`CheckFirmwareImage`, every record read and checked with the same reader and record",
              "parser as image-info) against `srec_info` on a 32 MiB S-record file (`image_bench`):", ""]
speedup = check.get("speedup")
lines += ["| Check (MiB/s) | srec_info (MiB/s) | Time ratio check / srec_info |", "|---|---|---|",
          f"| {fmt(check.get('check_MiB_per_s'), 1)} | {fmt(check.get('srec_info_MiB_per_s'), 1)} | "
          f"{fmt(1 / speedup if speedup else None)} |", ""]

lines += ["## Peak memory against image size", "", stamp.format(n=image_runs), "",
          "Peak resident set of a process that only checks the image, or checks and programs",
          "it into the in-process simulated probe (whose flash model itself holds about 1 MiB).", "",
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
          "after the speed reply; the search path also waits out one 200 ms ping limit.", "",
          "| Path | Connect (ms) | Fixed waits (ms) | Ratio |", "|---|---|---|---|"]
for name, label in (("BM_ConnectQuickCheck", "quick check (loader already at 115200)"),
                    ("BM_ConnectSearchFrom9600", "search from 9600, switch to 115200")):
    b = pick(conn, name)
    lines.append(f"| {label} | {fmt(b.get('connect_ms'), 1)} | {fmt(b.get('fixed_wait_ms'), 0)} | "
                 f"{fmt(b.get('ratio_to_fixed'), 3)} |")
lines += [""]

with open(os.environ["OUT"], "w") as f:
    f.write("\n".join(lines))
PY
log "wrote $OUT"
