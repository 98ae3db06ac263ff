// The HID link alone: from a report handed to sendReport to its bytes arriving on the phone's
// socket (loopback TCP, a reader thread standing in for the phone's HID host). Two figures:
// - latency, one report in flight at a time: p50 and p99 in microseconds (counters p50_us,
//   p99_us), for a relative move (9 bytes) and a key (10 bytes);
// - sustained rate: reports per second with up to half the link's queue in flight, so that
//   nothing is dropped (the counter dropped stays 0).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/common/logging.h"
#include "platform/hid/hid_link.h"

namespace veltramonic {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The phone's end: answers the setup, then counts each interrupt frame and stamps its arrival.
class SocketReader {
 public:
  SocketReader() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { read(); });
  }
  ~SocketReader() {
    ::shutdown(listener_, SHUT_RDWR);
    if (link_ >= 0) {
      ::shutdown(link_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
    if (link_ >= 0) {
      ::close(link_);
    }
  }

  boost::asio::ip::tcp::endpoint endpoint() const {
    return {boost::asio::ip::address_v4::loopback(), port_};
  }
  std::uint64_t received() const { return received_.load(std::memory_order_acquire); }
  std::int64_t lastArrivalNs() const { return lastArrival_.load(std::memory_order_acquire); }

 private:
  void read() {
    link_ = ::accept(listener_, nullptr, nullptr);
    if (link_ < 0) {
      return;
    }
    const int on = 1;
    ::setsockopt(link_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<std::uint8_t> buffer;
    std::uint8_t chunk[65536];
    bool setup = true;
    for (;;) {
      const ssize_t got = ::recv(link_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        return;
      }
      const std::int64_t arrival = nowNs();
      buffer.insert(buffer.end(), chunk, chunk + got);
      std::size_t at = 0;
      std::uint64_t frames = 0;
      while (buffer.size() - at >= 3) {
        const std::size_t length = (static_cast<std::size_t>(buffer[at + 1]) << 8) | buffer[at + 2];
        if (buffer.size() - at < 3 + length) {
          break;
        }
        if (setup) {
          setup = false;
          const std::uint8_t answer[] = {0x11, 0x00, 0x01, 0x00};
          ::send(link_, answer, sizeof answer, MSG_NOSIGNAL);
        } else {
          ++frames;
        }
        at += 3 + length;
      }
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
      if (frames > 0) {
        lastArrival_.store(arrival, std::memory_order_release);
        received_.fetch_add(frames, std::memory_order_acq_rel);
      }
    }
  }

  int listener_ = -1;
  int link_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::int64_t> lastArrival_{0};
  std::thread thread_;
};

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
