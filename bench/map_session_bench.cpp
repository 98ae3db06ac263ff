// The MAP session listing a conversation of 1,000 messages from the emulated phone (a child
// process, over loopback): one listing request, then one GET per message, each message built
// into a record. Wall time per listing and the library process's CPU time (every thread of it;
// the phone's is not counted).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>

#include "core/bt/map/sms.h"
#include "core/common/logging.h"
#include "platform/peer_map.h"
#include "tests/core/bt/map/loopback_port.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

constexpr uint16_t kMessages = 1000;

void BM_ListConversationOf1000Messages(benchmark::State& state) {
  testing::PhoneProcess phone({"--mns", "127.0.0.1:" + std::to_string(testing::freeLoopbackPort()),
                               "--conversations", "1", "--messages", std::to_string(kMessages)});
  ::setenv(platform::kPeerMapVariable, phone.peerMapPath().c_str(), 1);
  Sms sms;
  std::promise<boost::system::error_code> connected;
  sms.connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")),
              [&](boost::system::error_code error) { connected.set_value(error); });
  if (connected.get_future().get()) {
    state.SkipWithError("the session did not connect to the phone");
    return;
  }
  std::promise<std::string> conversation;
  sms.getConvoListThroughBt(
      0, 1, [&](std::vector<boost::shared_ptr<SmsConversation>> list, boost::system::error_code) {
        conversation.set_value(list.empty() ? std::string() : list.front()->id);
      });
  const std::string id = conversation.get_future().get();
  if (id.empty()) {
    state.SkipWithError("the phone listed no conversation");
    return;
  }
  size_t listed = 0;
  for (auto _ : state) {
    std::promise<size_t> done;
    sms.getConversationThroughBt(
        id, "", 0, kMessages,
        [&](std::vector<boost::shared_ptr<SmsMessage>> messages, boost::system::error_code error) {
          done.set_value(error ? 0 : messages.size());
        });
    listed = done.get_future().get();
    if (listed != kMessages) {
      state.SkipWithError("the listing came back short");
      break;
    }
  }
  state.counters["messages_per_s"] = benchmark::Counter(
      static_cast<double>(listed) * state.iterations(), benchmark::Counter::kIsRate);
  ::unsetenv(platform::kPeerMapVariable);
}
BENCHMARK(BM_ListConversationOf1000Messages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace veltramonic

BENCHMARK_MAIN();
