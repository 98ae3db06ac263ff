// The HID service end to end against the emulated phone in its own process: an input context
// raises the host's signals, the library's whole chain (input source, manager, HID client,
// device client, HID link) carries them, and the phone's own decoder says what arrived.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <future>
#include <memory>
#include <string>

#include "core/common/mac_address.h"
#include "core/input/hid/hid_input_client.h"
#include "platform/peer_map.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::FakeInputContext;
using testing::PhoneLine;
using testing::PhoneProcess;

constexpr const char* kPhoneAddress = "00:11:22:33:44:55";

// Virtual-key and scan codes of the keys the tests type.
struct Key {
  int vk;
  int scan;
};
constexpr Key kH{0x48, 0x23};
constexpr Key kI{0x49, 0x17};
constexpr Key kCtrl{0x11, 0x1D};
constexpr Key kSpace{0x20, 0x39};

class HidInputClientPhone : public ::testing::Test {
 protected:
  explicit HidInputClientPhone(const std::vector<std::string>& arguments = {}) : phone_(arguments) {
    setenv(platform::kPeerMapVariable, phone_.peerMapPath().c_str(), 1);
  }
  ~HidInputClientPhone() override {
    service_.reset();
    unsetenv(platform::kPeerMapVariable);
  }

  error_code connect(const std::string& osVersion = "") {
    KVStore configuration;
    configuration.setStringAt("osVersion", osVersion);
    service_ = std::make_unique<HidInputClient>(configuration);
    service_->setInputContext(context_);
    return wait([&](auto done) {
      service_->connect(BluetoothPeer(CMacAddress(std::string(kPhoneAddress))), done);
    });
  }
  template <class Operation>
  error_code wait(Operation operation) {
    auto result = std::make_shared<std::promise<error_code>>();
    auto future = result->get_future();
    operation([result](error_code error) { result->set_value(error); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
  void press(Key key) { context_->onKeyDown(key.vk, key.scan); }
  void release(Key key) { context_->onKeyUp(key.vk, key.scan); }
  void type(Key key) {
    press(key);
    release(key);
  }

  PhoneProcess phone_;
  boost::shared_ptr<FakeInputContext> context_ = boost::make_shared<FakeInputContext>();
  std::unique_ptr<HidInputClient> service_;
};

TEST_F(HidInputClientPhone, TypedTextArrivesAsItsUsages) {
  ASSERT_FALSE(connect());
  EXPECT_FALSE(phone_.seen("hid-connected")) << "connect makes no link before input";
  type(kH);
  type(kI);
  EXPECT_EQ(phone_.waitFor("hid-connected")["mode"], "2");
  const PhoneLine h = phone_.waitFor("hid-key");
  EXPECT_EQ(h["usage"], "0x0b");
  EXPECT_EQ(h["text"], "h");
  const PhoneLine i = phone_.waitFor("hid-key");
  EXPECT_EQ(i["usage"], "0x0c");
  EXPECT_EQ(i["text"], "i");
  EXPECT_FALSE(wait([&](auto done) { service_->disconnect(done); }));
  phone_.waitFor("hid-disconnected");
}

TEST_F(HidInputClientPhone, CtrlSpaceBecomesWinSpaceForOsVersion8_1Only) {
  struct Case {
    const char* osVersion;
    const char* keys;
  };
  // The left Windows key is an extended key (E0 5B): the scan codes of the chain carry the
  // prefix as bit 7, as they do for right Ctrl (9D).
  context_->namedScan[IInputContext::NAMED_KEY_WINDOWS] = 0xDB;
  for (const Case& c : {Case{"8.1", "gui+space"}, Case{"6.0", "ctrl+space"}}) {
    ASSERT_FALSE(connect(c.osVersion));
    press(kCtrl);
    press(kSpace);
    release(kSpace);
    release(kCtrl);
    EXPECT_EQ(phone_.waitFor("hid-combo")["keys"], c.keys) << c.osVersion;
    service_.reset();
    phone_.waitFor("hid-disconnected");
  }
}

TEST_F(HidInputClientPhone, TheIdleTimeoutSuspendsAndTheNextKeyReconnectsBeforeItIsSent) {
  ASSERT_FALSE(connect());
  service_->setIdleTimeout(100);
  type(kH);
  const PhoneLine first = phone_.waitFor("hid-connected");
  EXPECT_EQ(phone_.waitFor("hid-key")["text"], "h");
  // No input for the timeout: the link goes, the service stays connected.
  EXPECT_EQ(phone_.waitFor("hid-disconnected")["link"], first["link"]);

  type(kI);
  const PhoneLine second = phone_.waitFor("hid-connected");
  EXPECT_NE(second["link"], first["link"]);
  const PhoneLine i = phone_.waitFor("hid-key");
  EXPECT_EQ(i["text"], "i");
  EXPECT_EQ(i["link"], second["link"]) << "the key travels on the new link";
}

class SilentPhone : public HidInputClientPhone {
 protected:
  // The setup is message 1; the phone reads one key report and stops.
  SilentPhone() : HidInputClientPhone({"--fault", "hid:silent:3"}) {}
};

TEST_F(SilentPhone, APhoneThatStopsReadingDoesNotBlockTheHostsInput) {
  ASSERT_FALSE(connect());
  type(kH);
  EXPECT_EQ(phone_.waitFor("hid-key")["text"], "h");
  // Far more reports than the sockets hold, raised as the host would; every call returns,
  // and the service still answers.
  constexpr int kKeys = 20000;
  for (int n = 0; n < kKeys; ++n) {
    type(kI);
  }
  phone_.waitFor("hid-silent");
  EXPECT_FALSE(wait([&](auto done) { service_->disconnect(done); }));
}

}  // namespace
}  // namespace veltramonic
