// Checking and programming large firmware images.
//
// CheckVsSrecInfo: checking every record of the firmware area filled with
// 32-byte records (1.85 MiB of file, the largest image of data records the
// loader accepts) against the srecord package's srec_info reading the same
// file; "speedup" is srec_info's time over ours (the goal is at least 4).
// PeakMemory: the largest resident set of a process that only checks, or
// checks and programs into the simulated probe, images of 4, 16 and 64 MiB
// (size 0: a 1 KiB image, the process's own floor). The reader streams, so
// the figure must stay flat and below 16 MiB whatever the image size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "bench/image_files.h"
#include "firmware/flash_programming.h"
#include "firmware/image_catalogue.h"

namespace quorv {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

class ImageDir {
 public:
  ImageDir()
      : path_(std::filesystem::temp_directory_path() /
              ("quorv-image-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ImageDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The firmware area filled once, in records of `recordBytes`: the largest
  // image of data records that the loader accepts.
  std::filesystem::path AreaImage(std::size_t recordBytes) {
    auto path = path_ / ("area-" + std::to_string(recordBytes) + ".srec");
    if (!std::filesystem::exists(path))
      bench::WriteSRecordPayload(path, ~std::uint64_t{0}, recordBytes);
    return path;
  }
  // An image of about `mib` MiB (1 KiB for 0), made on first use.
  std::filesystem::path Image(std::uint64_t mib, std::size_t recordBytes) {
    auto path =
        path_ / ("image-" + std::to_string(mib) + "-" + std::to_string(recordBytes) + ".srec");
    if (!std::filesystem::exists(path)) {
      bench::WriteSRecordImage(path, mib == 0 ? 1024 : mib * kMiB, recordBytes);
    }
    return path;
  }

 private:
  std::filesystem::path path_;
};

ImageDir& Images() {
  static ImageDir dir;
  return dir;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CheckImage(benchmark::State& state) {
  const auto image = Images().Image(static_cast<std::uint64_t>(state.range(0)), 32);
  for (auto _ : state) {
    if (CheckFirmwareImage(image) != kOk) state.SkipWithError("the image was refused");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(image)) *
                          state.iterations());
}
BENCHMARK(BM_CheckImage)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckVsSrecInfo(benchmark::State& state) {
  if (std::system("command -v srec_info >/dev/null 2>&1") != 0) {
    state.SkipWithError("srec_info (srecord) is not installed");
    return;
  }
  // srec_info warns once for every record without data, which would make it
  // slow for reasons of its own: both read the area filled with data records.
  const auto image = Images().AreaImage(32);
  const std::string command = "srec_info '" + image.string() + "' >/dev/null 2>&1";
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (CheckFirmwareImage(image) != kOk) state.SkipWithError("the image was refused");
    const double check = SecondsSince(start);
    start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("srec_info failed");
    theirs += SecondsSince(start);
    ours += check;
    state.SetIterationTime(check);
  }
  const double mib = static_cast<double>(std::filesystem::file_size(image)) / kMiB;
  const auto n = static_cast<double>(state.iterations());
  state.counters["check_MiB_per_s"] = mib * n / ours;
  state.counters["srec_info_MiB_per_s"] = mib * n / theirs;
  state.counters["speedup"] = theirs / ours;
}
BENCHMARK(BM_CheckVsSrecInfo)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs the probe program on one image in a child process; returns the peak
// resident set that the child reports of itself, in bytes, or -1.
long long ChildPeakBytes(const char* mode, const std::filesystem::path& image, double& seconds) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + string.
  std::string command = "'";
  command += (ProgramDirectory() / "image_memory_probe").string();
  command += "' ";
  command += mode;
  command += " '" + image.string() + "'";
  auto start = std::chrono::steady_clock::now();
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long long kib = -1;
  if (std::fscanf(child, "peak_kib %lld", &kib) != 1) kib = -1;
  const int status = ::pclose(child);
  seconds = SecondsSince(start);
  if (status != 0 || kib < 0) return -1;
  return kib * 1024;
}

void BM_PeakMemory(benchmark::State& state) {
  const char* mode = state.range(0) == 0 ? "check" : "program";
  const auto image = Images().Image(static_cast<std::uint64_t>(state.range(1)), 120);
  long long peak = 0;
  for (auto _ : state) {
    double seconds = 0;
    peak = ChildPeakBytes(mode, image, seconds);
    if (peak < 0) {
      state.SkipWithError("the probe process failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetLabel(mode);
  state.counters["image_MiB"] = static_cast<double>(std::filesystem::file_size(image)) / kMiB;
  state.counters["max_rss_MiB"] = static_cast<double>(peak) / kMiB;
}
BENCHMARK(BM_PeakMemory)
    ->ArgsProduct({{0, 1}, {0, 4, 16, 64}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorv
