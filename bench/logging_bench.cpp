// What a log line costs. A line below the configured level must cost about a logger look-up
// and a comparison, from any number of threads at once: the library keeps its trace lines in
// the input path, which runs for every key press and pointer move.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/common/logging.h"

namespace veltramonic {
namespace {

struct BenchProbe {
  static void traced(int value) { VLT_LOG(kLogDebug, "value=%d", value); }
};

void suppressedPlain(benchmark::State& state) {
  set_log_level(kLogError);
  for (auto _ : state) {
    tarnwell_log(kLogDebug, VLT_LOG_TAG, "a line below the level");
  }
}
BENCHMARK(suppressedPlain)->Threads(1)->Threads(2);

void suppressedPrintf(benchmark::State& state) {
  set_log_level(kLogError);
  int value = 0;
  for (auto _ : state) {
    tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG, "%s() value=%d", "veltramonic::Bench::run", ++value);
  }
}
BENCHMARK(suppressedPrintf)->Threads(1)->Threads(2);

void suppressedMacro(benchmark::State& state) {
  set_log_level(kLogError);
  int value = 0;
  for (auto _ : state) {
    BenchProbe::traced(++value);
  }
}
BENCHMARK(suppressedMacro)->Threads(1)->Threads(2);

void suppressedPrivate(benchmark::State& state) {
  set_log_level(kLogError);
  set_log_enable_private(true);
  int value = 0;
  for (auto _ : state) {
    tarnwell_log_private_fmt(kLogDebug, VLT_LOG_TAG, "%s() number=%d", "veltramonic::Bench::run",
                             ++value);
  }
}
BENCHMARK(suppressedPrivate)->Threads(1)->Threads(2);

// A line that reaches the file: formatting, the pattern, one write(2).
void writtenLine(benchmark::State& state) {
  set_log_level(kLogDebug);
  int value = 0;
  for (auto _ : state) {
    tarnwell_log_fmt(kLogInfo, VLT_LOG_TAG, "%s() value=%d", "veltramonic::Bench::run", ++value);
  }
  set_log_level(kLogError);
}
BENCHMARK(writtenLine)->Threads(1)->Threads(2);

}  // namespace
}  // namespace veltramonic

int main(int argc, char** argv) {
  // The log file goes to a folder of its own, removed afterwards.
  const char* base = std::getenv("TMPDIR");
  std::string folder =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vlt-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    return 1;
  }
  setenv("TMPDIR", folder.c_str(), 1);
  // Start the facility outside the measurements.
  tarnwell_log(veltramonic::kLogCritical, VLT_LOG_TAG, "benchmark start");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const char* name : {"/tarnwell.uwp.log", "/tarnwell.uwp.1.log"}) {
    unlink((folder + name).c_str());
  }
  rmdir(folder.c_str());
  return 0;
}
