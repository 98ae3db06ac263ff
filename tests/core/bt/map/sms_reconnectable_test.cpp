// The reconnecting MAP session end to end: against the emulated phone over loopback, a phone
// that refuses some connects and a link that drops under a request.

#include "core/bt/map/sms_reconnectable.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "platform/peer_map.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::kPhonePatience;
using testing::PhoneProcess;
using Conversations = std::vector<boost::shared_ptr<SmsConversation>>;

const error_code kRejected = ServiceErrors::code(ServiceErrors::ConnectionRejected);
const error_code kDropped = ObexErrors::code(ObexErrors::TransportDisconnected);

// The codes a completion or a signal was called with, in order; waits are bounded.
class Codes {
 public:
  IBluetoothService::Completion callback() {
    return [this](error_code code) {
      std::lock_guard<std::mutex> lock(mutex_);
      codes_.push_back(code);
      changed_.notify_all();
    };
  }
  std::vector<error_code> wait(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPhonePatience, [&] { return codes_.size() >= count; });
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<error_code> codes_;
};

class SmsReconnectableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    sms_.reset();  // before the phone and its peer map
    ::unsetenv(platform::kPeerMapVariable);
  }

  void start(std::vector<std::string> faults) {
    std::vector<std::string> arguments = {"--mns", "free", "--conversations", "6"};
    for (const std::string& fault : faults) {
      arguments.insert(arguments.end(), {"--fault", fault});
    }
    phone_ = std::make_unique<PhoneProcess>(arguments);
    ::setenv(platform::kPeerMapVariable, phone_->peerMapPath().c_str(), 1);
    attempts_ = std::make_unique<Codes>();
    lost_ = std::make_unique<Codes>();
    // Short waits: the test waits for the attempts, never for the clock.
    sms_ = std::make_unique<SmsReconnectable>(std::vector<uint32_t>{5, 10});
    sms_->onDisconnected.connect(lost_->callback());
  }

  std::pair<size_t, error_code> listConversations() {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::pair<size_t, error_code>> result;
    sms_->getConvoListThroughBt(0, 100, [&](Conversations list, error_code error) {
      std::lock_guard<std::mutex> lock(mutex);
      result.emplace(list.size(), error);
      done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, kPhonePatience, [&] { return result.has_value(); })) {
      ADD_FAILURE() << "no answer to the listing";
      return {0, error_code()};
    }
    return *result;
  }

  const CMacAddress kPhone{"00:11:22:33:44:55"};
  std::unique_ptr<PhoneProcess> phone_;
  std::unique_ptr<SmsReconnectable> sms_;
  std::unique_ptr<Codes> attempts_;
  std::unique_ptr<Codes> lost_;
};

TEST_F(SmsReconnectableTest, APhoneThatRefusesSomeConnectsIsReachedAtTheNextAttempt) {
  for (const size_t refusals : {1u, 3u}) {
    SCOPED_TRACE(refusals);
    TearDown();
    std::vector<std::string> faults;
    // Each refused attempt is one CONNECT packet: the next `refusals` packets are refused.
    for (size_t packet = 1; packet <= refusals; ++packet) {
      faults.push_back("map:error:" + std::to_string(packet) + ":0xC3");
    }
    start(faults);
    sms_->connect(BluetoothPeer(kPhone), attempts_->callback());
    std::vector<error_code> expected(refusals, kRejected);
    expected.push_back(error_code());
    EXPECT_EQ(attempts_->wait(refusals + 1), expected) << phone_->transcript();
    EXPECT_EQ(listConversations(), std::make_pair(size_t{6}, error_code()));
  }
}

TEST_F(SmsReconnectableTest, ALinkDropIsReportedAndTheSessionConnectsAgainByItself) {
  start({});
  sms_->connect(BluetoothPeer(kPhone), attempts_->callback());
  ASSERT_EQ(attempts_->wait(1), std::vector<error_code>{error_code()}) << phone_->transcript();
  ASSERT_EQ(phone_->waitFor("mns")["event"], "connected") << phone_->transcript();

  phone_->command("fault map:drop:1");
  EXPECT_NE(listConversations().second, error_code());
  EXPECT_EQ(lost_->wait(1), std::vector<error_code>{kDropped});
  EXPECT_EQ(attempts_->wait(2), (std::vector<error_code>{error_code(), error_code()}))
      << phone_->transcript();
  // Connected again: requests are answered, and the phone's notifications reach the session.
  EXPECT_EQ(listConversations(), std::make_pair(size_t{6}, error_code()));
  EXPECT_EQ(phone_->waitFor("mns")["event"], "disconnected") << phone_->transcript();
  EXPECT_EQ(phone_->waitFor("mns")["event"], "connected") << phone_->transcript();

  // An orderly disconnect is not a link loss: no signal, no attempt.
  Codes disconnected;
  sms_->disconnect(disconnected.callback());
  EXPECT_EQ(disconnected.wait(1), std::vector<error_code>{error_code()});
  sms_.reset();
  EXPECT_EQ(lost_->wait(1).size(), 1u);
  EXPECT_EQ(attempts_->wait(2).size(), 2u);
}

}  // namespace
}  // namespace veltramonic
