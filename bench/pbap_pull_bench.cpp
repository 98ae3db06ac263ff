// The phone book session pulling 5,000 contacts from the emulated phone (a child process, over
// loopback): 17 pipelined batches of 300 vCards, each parsed into contacts while the next one
// is on its way. Wall time per pull, the library process's CPU time (every thread of it; the
// phone's is not counted) and the process's peak resident set.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <future>

#include "core/bt/pbap/phone_book.h"
#include "platform/peer_map.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

constexpr size_t kContacts = 5000;

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_PullPhoneBookOf5000Contacts(benchmark::State& state) {
  testing::PhoneProcess phone({"--seed", "7", "--contacts", std::to_string(kContacts)});
  ::setenv(platform::kPeerMapVariable, phone.peerMapPath().c_str(), 1);
  {
    PhoneBook book;
    book.setPrefetchHeadersEnabled(false);
    std::promise<boost::system::error_code> connected;
    book.connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")),
                 [&](boost::system::error_code error) { connected.set_value(error); });
    if (connected.get_future().get()) {
      state.SkipWithError("the session did not connect to the phone");
      ::unsetenv(platform::kPeerMapVariable);
      return;
    }
    size_t pulled = 0;
    for (auto _ : state) {
      std::promise<size_t> done;
      book.getContacts([&](ContactVector contacts, boost::system::error_code error) {
        done.set_value(error ? 0 : contacts.size());
      });
      pulled = done.get_future().get();
      if (pulled != kContacts + 1) {  // the owner card and the people
        state.SkipWithError("the pull came back short");
        break;
      }
    }
    state.counters["contacts_per_s"] = benchmark::Counter(
        static_cast<double>(pulled) * state.iterations(), benchmark::Counter::kIsRate);
  }
  state.counters["peak_rss_MB"] = peakResidentMegabytes();
  ::unsetenv(platform::kPeerMapVariable);
}
BENCHMARK(BM_PullPhoneBookOf5000Contacts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace veltramonic

BENCHMARK_MAIN();
