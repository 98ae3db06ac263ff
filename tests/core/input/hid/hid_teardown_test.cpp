// Destroying the HID service at any moment: while a key waits for the link to come up, from
// inside its own completion, and from inside the link-down notice, the last on the real chain
// (HidInputClient, manager, BluetoothHIDClient, UwpHIDDeviceClient, HID link) against the
// emulated phone, where the notice runs on the link's own thread. Each case checks that the
// destruction returns (a watchdog, never a sleep), how often each completion and signal was
// called, and that the service's threads are gone. Run under ASan and TSan as well.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/common/mac_address.h"
#include "core/input/hid/hid_input_client.h"
#include "platform/peer_map.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/core/input/hid/hid_link_fakes.h"
#include "tests/support/teardown_support.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::Count;
using testing::FakeHidClient;
using testing::FakeIdleTimer;
using testing::FakeInputContext;
using testing::FakeInputSource;
using testing::FakeSdpController;
using testing::Holder;
using testing::kGenerousWait;
using testing::noThreadsNamed;
using testing::PhoneLine;
using testing::PhoneProcess;
using testing::threadsNamed;

constexpr const char* kPhoneAddress = "00:11:22:33:44:55";

const std::vector<std::string> kServiceThreads = {
    "HidInputClientIoThread", "BluetoothHIDClientManagerIoThread", "HidLinkThread"};

// A service whose manager is built on the fakes; the test keeps the fakes, not the manager.
struct FakedService {
  boost::shared_ptr<FakeSdpController> sdp = boost::make_shared<FakeSdpController>();
  boost::shared_ptr<FakeHidClient> client = boost::make_shared<FakeHidClient>();
  boost::shared_ptr<FakeInputSource> source = boost::make_shared<FakeInputSource>();
  std::shared_ptr<FakeIdleTimer::Shared> timer = std::make_shared<FakeIdleTimer::Shared>();
  std::shared_ptr<HidInputClient> service;

  FakedService() {
    BluetoothHIDClientManager::Dependencies dependencies;
    dependencies.sdpController = sdp;
    dependencies.makeClient = [client = client](const KVStore&) { return client; };
    dependencies.makeSource = [source = source](const KVStore&) { return source; };
    dependencies.makeTimer = [timer = timer](boost::asio::io_context&) {
      return std::make_unique<FakeIdleTimer>(timer);
    };
    // Only a destruction may end an input thread's wait.
    dependencies.handOffBound = std::chrono::minutes(10);
    service = std::make_shared<HidInputClient>(
        KVStore(), boost::make_shared<BluetoothHIDClientManager>(KVStore(), dependencies),
        HidInputClient::Settings());
  }

  error_code connect(HidInputClient& on) {
    return testing::waitForCompletion([&](auto done) {
      on.connect(BluetoothPeer(CMacAddress(std::string(kPhoneAddress))), done);
    });
  }
};

// A key's buffer is on its way while the link is being made (the HID client's connect blocks):
// destroying the service lets the input thread go at once, before the connect ends, and once
// the connect has ended the destruction returns; the host hears of no link coming up.
TEST(HidTeardown, DestroyedWhileAKeyWaitsForTheLinkReleasesTheInputThreadAndReturns) {
  FakedService faked;
  Count connected;
  faked.service->onConnected.connect([&] { connected.add(); });
  ASSERT_EQ(faked.connect(*faked.service), error_code());
  faked.client->setGate(false);
  auto typed = std::async(std::launch::async, [&] { faked.source->emitMove(7); });
  ASSERT_EQ(faked.client->entered.waitFor(1).size(), 1u) << "the key never asked for the link";

  auto destroyed = std::async(std::launch::async, [&] { faked.service.reset(); });
  EXPECT_EQ(typed.wait_for(kGenerousWait), std::future_status::ready)
      << "the input thread waits on a service being destroyed";
  EXPECT_NE(destroyed.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "the destruction did not wait for the connect in hand";
  faked.client->setGate(true);
  ASSERT_EQ(destroyed.wait_for(kGenerousWait), std::future_status::ready) << "deadlock";
  EXPECT_EQ(connected.calls(), 0u);
  EXPECT_TRUE(noThreadsNamed(kServiceThreads));
}

// The host lets go of the service inside its own completions, on the service's thread.
TEST(HidTeardown, ReleasedInsideItsOwnCompletion) {
  struct Case {
    const char* name;
    bool connectFirst;
    std::function<void(HidInputClient&, const IBluetoothService::Completion&)> issue;
  };
  const std::vector<Case> cases = {
      {"connect", false,
       [](HidInputClient& s, const IBluetoothService::Completion& done) {
         s.connect(BluetoothPeer(CMacAddress(std::string(kPhoneAddress))), done);
       }},
      {"disconnect", true, [](HidInputClient& s, auto done) { s.disconnect(done); }},
      {"forceDisconnect", true, [](HidInputClient& s, auto done) { s.forceDisconnect(done); }},
      {"resumeConnection", true, [](HidInputClient& s, auto done) { s.resumeConnection(done); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakedService faked;
    Holder holder(std::move(faked.service));
    if (test.connectFirst) {
      holder.with([&](HidInputClient& s) { ASSERT_EQ(faked.connect(s), error_code()); });
    }
    Count calls;
    holder.with([&](HidInputClient& s) {
      test.issue(s, [&](error_code) {
        calls.add();
        holder.release();
      });
    });
    ASSERT_TRUE(holder.released());
    EXPECT_TRUE(noThreadsNamed(kServiceThreads));
    EXPECT_EQ(calls.calls(), 1u);
  }
}

// Released inside onConnected, raised on the manager's thread when a key has made the link:
// the key's input thread is let go, and the manager does nothing more once it is gone.
TEST(HidTeardown, ReleasedInsideOnConnected) {
  FakedService faked;
  Holder holder(std::move(faked.service));
  holder.with([&](HidInputClient& s) { ASSERT_EQ(faked.connect(s), error_code()); });
  Count connected;
  holder.with([&](HidInputClient& s) {
    s.setIdleTimeout(1000);
    s.onConnected.connect([&] {
      connected.add();
      holder.release();
    });
  });
  auto typed = std::async(std::launch::async, [&] { faked.source->emitMove(3); });
  ASSERT_EQ(typed.wait_for(kGenerousWait), std::future_status::ready) << "deadlock";
  ASSERT_TRUE(holder.released());
  EXPECT_TRUE(noThreadsNamed(kServiceThreads));
  EXPECT_EQ(connected.calls(), 1u);
  // The link was made, then dropped by the destruction; the key was not sent on a link the
  // service no longer has.
  const std::vector<std::string> journal = faked.client->journal.lines();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "frame 3"), 0) << journal.back();
}

// The link-down notice of the fakes' HID client, raised on a thread of the test's (as a link's
// thread would): the host releases the service in its disconnection slot.
TEST(HidTeardown, ReleasedInsideTheLinkDownNoticeOfItsClient) {
  FakedService faked;
  Holder holder(std::move(faked.service));
  holder.with([&](HidInputClient& s) { ASSERT_EQ(faked.connect(s), error_code()); });
  faked.source->emitMove(1);  // makes the link
  ASSERT_EQ(faked.client->journal.waitFor(2).back(), "frame 1");
  Count downs;
  holder.with([&](HidInputClient& s) {
    s.onDisconnected.connect([&](error_code) {
      downs.add();
      holder.release();
    });
  });
  auto dropped = std::async(std::launch::async, [&] {
    faked.client->dropLink(HidErrors::code(HidErrors::SocketIsDisconnected));
  });
  ASSERT_EQ(dropped.wait_for(kGenerousWait), std::future_status::ready) << "deadlock";
  ASSERT_TRUE(holder.released());
  EXPECT_EQ(downs.calls(), 1u);
  EXPECT_TRUE(noThreadsNamed(kServiceThreads));
}

// The same on the real chain: the phone goes away, the HID link's own thread carries the notice
// up to the host's slot, which lets go of the service there.
TEST(HidTeardown, ReleasedInsideTheLinkDownNoticeOfTheRealLink) {
  PhoneProcess phone;
  setenv(platform::kPeerMapVariable, phone.peerMapPath().c_str(), 1);
  auto context = boost::make_shared<FakeInputContext>();
  Holder holder(std::make_shared<HidInputClient>(KVStore()));
  Count downs;
  holder.with([&](HidInputClient& s) {
    s.setInputContext(context);
    s.onDisconnected.connect([&](error_code) {
      downs.add();
      holder.release();
    });
    EXPECT_EQ(testing::waitForCompletion([&](auto done) {
                s.connect(BluetoothPeer(CMacAddress(std::string(kPhoneAddress))), done);
              }),
              error_code());
  });
  context->onKeyDown(0x48, 0x23);
  context->onKeyUp(0x48, 0x23);
  EXPECT_EQ(phone.waitFor("hid-key")["text"], "h");
  EXPECT_EQ(phone.command("quit").kind, "ok");
  ASSERT_TRUE(holder.released());
  EXPECT_EQ(downs.calls(), 1u);
  EXPECT_TRUE(noThreadsNamed(kServiceThreads));
  unsetenv(platform::kPeerMapVariable);
}

}  // namespace
}  // namespace veltramonic
