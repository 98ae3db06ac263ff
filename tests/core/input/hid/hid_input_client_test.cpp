/*
 * Drives HidInputClient over a real BluetoothHIDClientManager whose SDP controller, HID client,
 * input source and idle timer are journaling fakes. The tests cover connect and disconnect, the
 * optional remote SDP refresh, the link signals and the idle controls. SetUp injects factories:
 * every client the manager asks for is the one shared FakeHidClient, each source it makes is kept
 * in `source`, and every timer shares `timer`. connect and disconnect block until the operation
 * completes, so each check reads the state after the operation has finished.
 */
#include "core/input/hid/hid_input_client.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <future>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "core/common/mac_address.h"
#include "tests/core/input/hid/hid_link_fakes.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using testing::FakeHidClient;
using testing::FakeIdleTimer;
using testing::FakeInputSource;
using testing::FakeSdpController;
using Lines = std::vector<std::string>;
using boost::system::error_code;

const std::string kPhone = "00:11:22:AA:BB:CC";

// A service over a real manager whose collaborators are fakes.
class HidInputClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_level(0);
    BluetoothHIDClientManager::Dependencies dependencies;
    dependencies.sdpController = sdp;
    // Returning the same fake every time lets its journal cover every link the manager opens.
    dependencies.makeClient = [this](const KVStore&) { return client; };
    dependencies.makeSource = [this](const KVStore& configuration) {
      // The manager creates the source; keeping it lets a test emit input into it later.
      source = boost::make_shared<FakeInputSource>(configuration);
      return source;
    };
    dependencies.makeTimer = [this](boost::asio::io_context&) {
      // All timers share one Shared, so timer->journal records every start and cancel, and fire
      // can trigger the latest expiry.
      return std::make_unique<FakeIdleTimer>(timer);
    };
    manager = boost::make_shared<BluetoothHIDClientManager>(KVStore(), std::move(dependencies));
    HidInputClient::Settings settings;
    settings.sdpRefreshPause = std::chrono::milliseconds(0);
    settings.makeRefreshClient = [this](const KVStore&) {
      // Counting each refresh client made shows how many connects ran a refresh.
      ++refreshClientsMade;
      return refreshClient;
    };
    service = std::make_unique<HidInputClient>(KVStore(), manager, settings);
  }

  template <class Operation>
  error_code wait(Operation operation) {
    return testing::waitForCompletion(operation);
  }
  error_code connect() {
    const BluetoothPeer peer{CMacAddress(kPhone)};
    return wait([&](auto done) { service->connect(peer, done); });
  }
  error_code disconnect() {
    return wait([&](auto done) { service->disconnect(done); });
  }

  boost::shared_ptr<FakeSdpController> sdp = boost::make_shared<FakeSdpController>();
  boost::shared_ptr<FakeHidClient> client = boost::make_shared<FakeHidClient>();
  boost::shared_ptr<FakeHidClient> refreshClient = boost::make_shared<FakeHidClient>();
  std::atomic<int> refreshClientsMade{0};
  std::shared_ptr<FakeIdleTimer::Shared> timer = std::make_shared<FakeIdleTimer::Shared>();
  boost::shared_ptr<FakeInputSource> source;
  boost::shared_ptr<BluetoothHIDClientManager> manager;
  std::unique_ptr<HidInputClient> service;
};

TEST_F(HidInputClientTest, ConnectInitializesAndStartsAndDisconnectCleansUp) {
  EXPECT_FALSE(connect());
  EXPECT_EQ(manager->state(), 2);
  EXPECT_EQ(refreshClientsMade, 0) << "no refresh unless asked";

  // A second connect finds the manager initialized.
  EXPECT_EQ(connect(), HidErrors::code(HidErrors::AlreadyStarted));
  // The second connect's failure is also logged together with its code.
  EXPECT_NE(testing::libraryLog().find("failed to init HID, ec="), std::string::npos);

  EXPECT_FALSE(disconnect());
  EXPECT_EQ(manager->state(), 0);
  // The SDP controller is started and given its record on connect, then has the record removed and
  // is stopped on disconnect, in that order.
  EXPECT_EQ(sdp->journal.lines(), (Lines{"start", "add", "remove", "stop"}));
  EXPECT_NE(testing::libraryLog().find("HID disconnected"), std::string::npos);
  EXPECT_FALSE(connect()) << "connect works again after disconnect";
}

TEST_F(HidInputClientTest, ConnectReportsAnSdpFailure) {
  sdp->startResult = 3;
  EXPECT_EQ(connect(), HidErrors::code(HidErrors::SdpFailure));
  EXPECT_EQ(manager->state(), 0);
}

TEST_F(HidInputClientTest, TheRemoteSdpRefreshRunsOnceBeforeTheStart) {
  std::vector<error_code> refreshes;
  service->onHidSdpRefresh.connect([&](error_code error) { refreshes.push_back(error); });
  // The unplug fails, yet connect still succeeds; the failure reaches only onHidSdpRefresh.
  refreshClient->unplugResult = ServiceErrors::code(ServiceErrors::CommunicationError);
  service->setHidRemoteSdpRefresh(true);
  EXPECT_FALSE(connect()) << "the refresh result does not decide the connect";
  EXPECT_EQ(refreshClient->journal.lines(), (Lines{"connect " + kPhone, "unplug"}));
  EXPECT_EQ(refreshes, std::vector<error_code>{refreshClient->unplugResult});
  EXPECT_NE(testing::libraryLog().find("virtual cable unplug result="), std::string::npos);

  EXPECT_FALSE(disconnect());
  // The second connect makes no refresh, so neither the counter nor the signal changes.
  EXPECT_FALSE(connect());
  EXPECT_EQ(refreshClientsMade, 1) << "the flag is used by one connect only";
  EXPECT_EQ(refreshes.size(), 1u);
}

TEST_F(HidInputClientTest, ARefreshThatCannotConnectReportsThatError) {
  const error_code refused = ServiceErrors::code(ServiceErrors::ConnectionFailure);
  // The refresh client's first connect answers refused. No unplug follows, and the refusal is what
  // the signal reports.
  refreshClient->queueConnectResults({refused});
  std::promise<error_code> refreshed;
  service->onHidSdpRefresh.connect([&](error_code error) { refreshed.set_value(error); });
  service->setHidRemoteSdpRefresh(true);
  EXPECT_FALSE(connect());
  EXPECT_EQ(refreshed.get_future().get(), refused);
  EXPECT_EQ(refreshClient->journal.lines(), (Lines{"connect " + kPhone})) << "no unplug";
  EXPECT_NE(testing::libraryLog().find("failed connecting to hid=" + kPhone), std::string::npos);
}

TEST_F(HidInputClientTest, RelaysTheLinkComingUpAndGoingDown) {
  std::promise<void> up;
  service->onConnected.connect([&] { up.set_value(); });
  std::promise<error_code> down;
  service->onDisconnected.connect([&](error_code error) { down.set_value(error); });
  ASSERT_FALSE(connect());
  // The link comes up when input flows, so a move is emitted before waiting for onConnected.
  source->emitMove(1);
  EXPECT_EQ(up.get_future().wait_for(testing::kGenerousWait), std::future_status::ready);

  const error_code lost = ServiceErrors::code(ServiceErrors::ConnectionAborted);
  // A link lost on the client side reaches onDisconnected with the same code.
  client->dropLink(lost);
  EXPECT_EQ(down.get_future().get(), lost);
  EXPECT_NE(testing::libraryLog().find("onDisconnected - "), std::string::npos);
}

TEST_F(HidInputClientTest, IdleControlsReachTheManager) {
  ASSERT_FALSE(connect());
  source->emitMove(1);
  // Waits for two client lines, the link's connect and the move's frame, so the link is up before
  // the idle controls are used.
  client->journal.waitFor(2);
  service->setIdleTimeout(500);
  // Setting the timeout starts the manager's idle timer with that delay.
  EXPECT_EQ(timer->journal.waitFor(1), (Lines{"start 500"}));
  EXPECT_NE(testing::libraryLog().find("ms=500"), std::string::npos);

  service->pauseConnection();
  // Pausing disconnects the client's link; resuming reconnects it to the same phone.
  EXPECT_EQ(client->journal.waitFor(3).back(), "disconnect");
  EXPECT_FALSE(wait([&](auto done) { service->resumeConnection(done); }));
  EXPECT_EQ(client->journal.lines().back(), "connect " + kPhone);

  EXPECT_FALSE(wait([&](auto done) { service->forceDisconnect(done); }));
  // forceDisconnect on the service reaches the client's own forceDisconnect, not its disconnect.
  EXPECT_EQ(client->journal.waitFor(5).back(), "forceDisconnect");
}

}  // namespace
}  // namespace veltramonic
