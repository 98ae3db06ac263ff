// The HID link alone: from a report handed to sendReport to its bytes arriving on the phone's
// socket (loopback TCP, a reader thread standing in for the phone's HID host). Two figures:
// - latency, one report in flight at a time: p50 and p99 in microseconds (counters p50_us,
//   p99_us), for a relative move (9 bytes) and a key (10 bytes);
// - sustained rate: reports per second with up to half the link's queue in flight, so that
//   nothing is dropped (the counter dropped stays 0).

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/hid_socket_reader.h"
#include "core/common/logging.h"
#include "platform/hid/hid_link.h"

namespace veltramonic {
namespace {

using bench::nowNs;
using bench::SocketReader;

const std::vector<std::uint8_t> kMove = {0xA1, 0x01, 0x00, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00};
const std::vector<std::uint8_t> kKey = {0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

const std::vector<std::uint8_t>& reportOf(const benchmark::State& state) {
  return state.range(0) == 0 ? kMove : kKey;
}

void connect(platform::HidLink& link, const SocketReader& reader) {
  if (link.connect(platform::makeTcpHidConnector(reader.endpoint()), platform::HidSetup{2, {}})) {
    throw std::runtime_error("the link did not connect");
  }
}

void linkLatency(benchmark::State& state) {
  SocketReader reader;
  platform::HidLink link;
  connect(link, reader);
  const std::vector<std::uint8_t>& report = reportOf(state);
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    const std::int64_t start = nowNs();
    link.sendReport(report.data(), report.size());
    ++sent;
    while (reader.received() < sent) {
      std::this_thread::yield();
    }
    latencies.push_back(static_cast<double>(reader.lastArrivalNs() - start) / 1000.0);
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(linkLatency)->ArgName("key")->Arg(0)->Arg(1)->Iterations(20000)->UseRealTime();

void linkSustained(benchmark::State& state) {
  SocketReader reader;
  platform::HidLinkSettings settings;
  platform::HidLink link(settings);
  connect(link, reader);
  const std::vector<std::uint8_t>& report = reportOf(state);
  const std::uint64_t window = settings.queueLimit / 2;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    while (sent - reader.received() >= window) {
      std::this_thread::yield();
    }
    link.sendReport(report.data(), report.size());
    ++sent;
  }
  while (reader.received() + link.stats().reportsDropped < sent) {
    std::this_thread::yield();
  }
  state.counters["dropped"] = static_cast<double>(link.stats().reportsDropped);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(linkSustained)->ArgName("key")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace veltramonic

int main(int argc, char** argv) {
  // The link's lines are not what is measured.
  set_log_level(veltramonic::kLogWarning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
