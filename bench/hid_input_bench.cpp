// The HID service's input path: from the host's input to the report's bytes arriving on the
// phone's socket (loopback TCP, a reader thread standing in for the phone's HID host), through
// the manager's hand-off, the HID client's converter, the device client and the HID link.
// - keys: the input context raises onKeyDown / onKeyUp (the keyboard source's worker, the
//   manager's worker, the link's writer);
// - moves: the input source hands the manager a relative move buffer, as the relative mouse
//   source does once the pointer is captured (its state machine is not what is measured).
// Two figures each: latency with one report in flight (p50_us, p99_us, max_us), and the
// sustained rate (items per second) with up to 64 reports in flight.

#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/hid_socket_reader.h"
#include "core/common/logging.h"
#include "core/input/context/input_context.h"
#include "core/input/hid/bluetooth_hid_client_manager.h"
#include "core/input/input_elements.h"
#include "core/input/input_media_buffers.h"
#include "platform/peer_map.h"

namespace veltramonic {
namespace {

using bench::nowNs;
using bench::SocketReader;

// What the keyboard source asks of the host: nothing here needs an answer.
class BenchContext : public IInputContext {
 public:
  int convertVKCodeToUnicode(int) override { return 0; }
  int mapVK(int namedKey) override { return namedKey == 0 ? 0x20 : namedKey == 1 ? 0x11 : 0x5B; }
  int mapScan(int namedKey) override { return namedKey == 0 ? 0x39 : namedKey == 1 ? 0x1D : 0xDB; }
  void lockSystemMouse() override {}
  void unlockSystemMouse(int, int) override {}
  int getSystemMouseSpeed() override { return DEFAULT_MOUSE_SPEED; }
  bool screenToInputSurface(Point&) override { return true; }
  bool inputSurfaceToScreen(Point&) override { return true; }
  bool getInputSurfaceRectWithinScreen(Rect& rect) override {
    rect = Rect{0, 0, 1000, 600};
    return true;
  }
  void setCaptureMouseExclusively() override {}
  void releaseCaptureMouseExclusively() override {}
};

// Stands in for the relative mouse source: hands its buffers straight to the manager.
class MoveSource : public IInputSource {
 public:
  using IMediaElement::start;
  void start() override {}
  void stop() override {}
  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override { target_ = target; }
  void move() { target_->onFrame(boost::make_shared<IInputMediaBufferMouse>(3, -2, uint8_t(0))); }

 private:
  boost::shared_ptr<IMediaElement> target_;
};

constexpr const char* kPhoneAddress = "00:11:22:33:44:55";

// A started manager whose link reaches `reader` through a peer map of its own.
struct Chain {
  explicit Chain(bool keys) {
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/hid_input_bench." + std::to_string(::getpid()) + ".map";
    std::ofstream(path) << kPhoneAddress << " hid=127.0.0.1:" << reader.port() << "\n";
    ::setenv(platform::kPeerMapVariable, path.c_str(), 1);
    BluetoothHIDClientManager::Dependencies dependencies;
    if (!keys) {
      dependencies.makeSource = [this](const KVStore&) { return moves; };
    }
    manager = std::make_unique<BluetoothHIDClientManager>(KVStore(), std::move(dependencies));
    manager->setInputContext(context);
    call([&](auto done) { manager->init(done); });
    call([&](auto done) { manager->start(kPhoneAddress, done); });
    mapPath = path;
  }
  // The link reads the map when the first input connects it.
  ~Chain() {
    manager.reset();
    ::unlink(mapPath.c_str());
  }
  template <class Operation>
  void call(Operation operation) {
    std::promise<boost::system::error_code> result;
    operation([&](boost::system::error_code error) { result.set_value(error); });
    if (result.get_future().get()) {
      throw std::runtime_error("the manager did not start");
    }
  }
  // One report's worth of host input: a key alternately down and up, or one move.
  void input(bool keys) {
    if (keys) {
      if (down) {
        context->onKeyDown(0x41, 0x1E);
      } else {
        context->onKeyUp(0x41, 0x1E);
      }
      down = !down;
    } else {
      moves->move();
    }
  }

  SocketReader reader;
  std::string mapPath;
  boost::shared_ptr<BenchContext> context = boost::make_shared<BenchContext>();
  boost::shared_ptr<MoveSource> moves = boost::make_shared<MoveSource>();
  std::unique_ptr<BluetoothHIDClientManager> manager;
  bool down = true;
};

void waitFor(const SocketReader& reader, std::uint64_t count) {
  while (reader.received() < count) {
    std::this_thread::yield();
  }
}

void inputLatency(benchmark::State& state) {
  const bool keys = state.range(0) == 1;
  Chain chain(keys);
  // The first input makes the link.
  chain.input(keys);
  waitFor(chain.reader, 1);
  std::uint64_t sent = 1;
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  for (auto _ : state) {
    const std::int64_t start = nowNs();
    chain.input(keys);
    ++sent;
    waitFor(chain.reader, sent);
    latencies.push_back(static_cast<double>(chain.reader.lastArrivalNs() - start) / 1000.0);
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
BENCHMARK(inputLatency)->ArgName("key")->Arg(0)->Arg(1)->Iterations(20000)->UseRealTime();

void inputSustained(benchmark::State& state) {
  const bool keys = state.range(0) == 1;
  Chain chain(keys);
  chain.input(keys);
  waitFor(chain.reader, 1);
  std::uint64_t sent = 1;
  constexpr std::uint64_t kWindow = 64;
  for (auto _ : state) {
    while (sent - chain.reader.received() >= kWindow) {
      std::this_thread::yield();
    }
    chain.input(keys);
    ++sent;
  }
  waitFor(chain.reader, sent);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(inputSustained)->ArgName("key")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace veltramonic

int main(int argc, char** argv) {
  // The chain's lines are not what is measured.
  set_log_level(veltramonic::kLogWarning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
