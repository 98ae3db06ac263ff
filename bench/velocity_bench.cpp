// What the phone's acceleration model costs per pointer sample: the relative mouse source runs
// it for every mouse move (apply) and for every absolute-to-relative conversion (reverse, up to
// 50 model steps on a copy).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/input/android_mouse_reverser.h"
#include "core/input/velocity/velocity_tracker.h"

namespace veltramonic {
namespace {

constexpr int64_t kMs = 1000000;

// A hand moving the mouse: 8 ms samples, speed swinging between slow and fast, with a few
// pixels of jitter, so every strategy has a full 100 ms window and the fits do real work.
std::vector<android::Position> handTrace() {
  std::vector<android::Position> positions;
  float x = 0;
  float y = 0;
  for (int i = 0; i < 1024; ++i) {
    const float speed = static_cast<float>(4 + (i % 64));  // pixels per sample
    x += speed + static_cast<float>((i * 7) % 5) - 2;
    y -= speed / 2 + static_cast<float>((i * 3) % 3) - 1;
    positions.push_back({x, y});
  }
  return positions;
}

// One sample: add the movement, then ask for the velocity (what VelocityControl does).
void trackerSample(benchmark::State& state, const char* strategy) {
  android::VelocityTracker tracker(strategy);
  const std::vector<android::Position> trace = handTrace();
  size_t i = 0;
  int64_t time = 0;
  float vx = 0;
  float vy = 0;
  for (auto _ : state) {
    time += 8 * kMs;
    tracker.addMovement(time, android::PointerIdBits::of(0), &trace[i]);
    benchmark::DoNotOptimize(tracker.getVelocity(0, &vx, &vy));
    i = (i + 1) % trace.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(trackerSample, lsq1, "lsq1");
BENCHMARK_CAPTURE(trackerSample, lsq2, "lsq2");
BENCHMARK_CAPTURE(trackerSample, lsq3, "lsq3");
BENCHMARK_CAPTURE(trackerSample, wlsq2_delta, "wlsq2-delta");
BENCHMARK_CAPTURE(trackerSample, wlsq2_central, "wlsq2-central");
BENCHMARK_CAPTURE(trackerSample, wlsq2_recent, "wlsq2-recent");
BENCHMARK_CAPTURE(trackerSample, int1, "int1");
BENCHMARK_CAPTURE(trackerSample, int2, "int2");
BENCHMARK_CAPTURE(trackerSample, legacy, "legacy");

// A clock the benchmark advances by 8 ms per sample.
struct BenchClock {
  int64_t now = 0;
};

void reverserApply(benchmark::State& state) {
  BenchClock clock;
  AndroidMouseReverser reverser([&clock] { return clock.now; });
  int i = 0;
  for (auto _ : state) {
    clock.now += 8 * kMs;
    int32_t dx = 4 + (i % 64);
    int32_t dy = -(dx / 2);
    reverser.apply(dx, dy, clock.now);
    benchmark::DoNotOptimize(dx);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(reverserApply);

// A reverse of a wanted motion after a steady fast history, where the bisection has to search.
void reverserReverse(benchmark::State& state) {
  BenchClock clock;
  AndroidMouseReverser reverser([&clock] { return clock.now; });
  for (int i = 0; i < 10; ++i) {
    clock.now += 8 * kMs;
    int32_t dx = 32;
    int32_t dy = -16;
    reverser.apply(dx, dy, clock.now);
  }
  clock.now += 8 * kMs;
  for (auto _ : state) {
    int32_t dx = 96;
    int32_t dy = -48;
    reverser.reverse(dx, dy);
    benchmark::DoNotOptimize(dx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(reverserReverse);

}  // namespace
}  // namespace veltramonic

BENCHMARK_MAIN();
