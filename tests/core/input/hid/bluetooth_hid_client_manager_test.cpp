/*
 * Tests BluetoothHIDClientManager against fakes of the SDP controller, HID client, input source
 * and idle timer, handed to it through its Dependencies. Each test builds the manager with make()
 * and drives its asynchronous init, start, stop and cleanup through wait(). wait() blocks until
 * the completion handler delivers an error_code, and an empty code means success. The checks read
 * each fake's journal of calls, the state number (0 after cleanup, 1 after init or stop, 2 after
 * start) and the library log. The cases cover the link opened on first input, suspension by idle
 * timeout or pause with reconnection before the next report, the bound on hand-off from input
 * threads to a busy worker, and stop or cleanup racing with input.
 */
#include "core/input/hid/bluetooth_hid_client_manager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/common/logging.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "core/input/input_format.h"
#include "core/input/sources/generic_input_source.h"
#include "tests/core/input/context/fake_input_context.h"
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

// start() connects to this address, and the client journal records it as "connect <address>".
const char* kPhone = "00:11:22:AA:BB:CC";

// A manager over fakes, with waits for its completions.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_level(0); }

  // handOffBound limits how long an input thread waits to hand a buffer to the manager's worker.
  // With defaultSource set, makeSource is cleared, so the manager builds its own source instead of
  // the fake.
  void make(std::chrono::milliseconds handOffBound = std::chrono::seconds(5),
            bool defaultSource = false) {
    BluetoothHIDClientManager::Dependencies dependencies;
    dependencies.sdpController = sdp;
    // Every client the manager asks for is the fixture's client, so a test that swaps `client`
    // must do it before make().
    dependencies.makeClient = [this](const KVStore&) { return client; };
    // The fake source is built at start from the configuration the manager passes, and kept in
    // `source` so tests can read that configuration and emit input. It stays null until start
    // makes one.
    dependencies.makeSource = [this](const KVStore& configuration) {
      source = boost::make_shared<FakeInputSource>(configuration);
      return source;
    };
    // Each timer made shares the fixture's `timer` state, so the test can read its journal and
    // fire it.
    dependencies.makeTimer = [this](boost::asio::io_context&) {
      return std::make_unique<FakeIdleTimer>(timer);
    };
    dependencies.handOffBound = handOffBound;
    if (defaultSource) {
      dependencies.makeSource = nullptr;
    }
    manager = std::make_unique<BluetoothHIDClientManager>(KVStore(), std::move(dependencies));
  }

  template <class Operation>
  error_code wait(Operation operation) {
    // Hands the operation a completion callback and returns the error_code that callback receives.
    return testing::waitForCompletion(operation);
  }
  error_code init() {
    return wait([&](auto done) { manager->init(done); });
  }
  error_code start() {
    return wait([&](auto done) { manager->start(kPhone, done); });
  }
  error_code stop() {
    return wait([&](auto done) { manager->stop(done); });
  }
  error_code cleanup() {
    return wait([&](auto done) { manager->cleanup(done); });
  }
  // ASSERT inside this void helper only returns from the helper, not from the calling test.
  void started() {
    ASSERT_FALSE(init());
    ASSERT_FALSE(start());
  }

  boost::shared_ptr<FakeSdpController> sdp = boost::make_shared<FakeSdpController>();
  boost::shared_ptr<FakeHidClient> client = boost::make_shared<FakeHidClient>();
  std::shared_ptr<FakeIdleTimer::Shared> timer = std::make_shared<FakeIdleTimer::Shared>();
  boost::shared_ptr<FakeInputSource> source;
  std::unique_ptr<BluetoothHIDClientManager> manager;
};

TEST_F(ManagerTest, InitPublishesTheHidRecordAndRefusesASecondInit) {
  make();
  EXPECT_FALSE(init());
  // A successful init publishes the record and moves the state from 0 to 1.
  EXPECT_EQ(manager->state(), 1);
  EXPECT_EQ(sdp->journal.lines(), (Lines{"start", "add"}));
  EXPECT_EQ(sdp->name, "VeltramonicHIDDevice");
  EXPECT_EQ(sdp->description, "Provides HID, Keyboard and mouse");
  EXPECT_EQ(sdp->provider, "Veltramonic");
  EXPECT_EQ(sdp->deviceSubclass, 0x40);
  // The published record must be exactly the library's service-record report descriptor, 98 bytes
  // long.
  EXPECT_EQ(sdp->record, std::vector<uint8_t>(kServiceRecordReportDescriptor.begin(),
                                              kServiceRecordReportDescriptor.end()));
  ASSERT_EQ(sdp->record.size(), 98u);

  // A second init fails with AlreadyStarted and leaves the state and SDP untouched.
  EXPECT_EQ(init(), HidErrors::code(HidErrors::AlreadyStarted));
  EXPECT_EQ(manager->state(), 1);
  EXPECT_EQ(sdp->journal.lines().size(), 2u) << "the second init must not touch SDP";
  EXPECT_NE(testing::libraryLog().find("client called start when already started, state:1"),
            std::string::npos);
}

TEST_F(ManagerTest, InitFailuresLeaveTheManagerStopped) {
  struct Case {
    const char* what;
    int32_t startResult;
    int32_t addResult;
    HidErrors::Enum expected;
    Lines sdpCalls;
    const char* logLine;
  };
  // When the record is refused, SDP is stopped again ({"start", "add", "stop"}). When SDP fails to
  // start, nothing further is called.
  const Case cases[] = {
      {"SDP does not start", 7, 0, HidErrors::SdpFailure, {"start"}, "SDP failed to start:7"},
      {"the record is refused",
       0,
       9,
       HidErrors::SdpHidRegistrationFailure,
       {"start", "add", "stop"},
       "SDP failed to add hid record:9"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh SDP fake with its results, set before make() so the manager receives
    // it.
    sdp = boost::make_shared<FakeSdpController>();
    sdp->startResult = c.startResult;
    sdp->addResult = c.addResult;
    make();
    EXPECT_EQ(init(), HidErrors::code(c.expected)) << c.what;
    EXPECT_EQ(manager->state(), 0) << c.what;
    EXPECT_EQ(sdp->journal.lines(), c.sdpCalls) << c.what;
    EXPECT_NE(testing::libraryLog().find(c.logLine), std::string::npos) << c.what;
    // The manager is destroyed before the next case builds a new one.
    manager.reset();
  }
}

TEST_F(ManagerTest, StartBeforeInitIsAnInvalidState) {
  make();
  EXPECT_EQ(start(), HidErrors::code(HidErrors::InvalidState));
  EXPECT_EQ(manager->state(), 0);
  // makeSource was never called, so the fixture's source is still null.
  EXPECT_FALSE(source) << "no source is made";
  EXPECT_NE(testing::libraryLog().find("not started, state=0"), std::string::npos);
}

TEST_F(ManagerTest, StartHandsTheSourceItsFormatAndContextAndConnectsOnTheFirstInput) {
  auto context = boost::make_shared<testing::FakeInputContext>();
  make();
  manager->setInputContext(context);
  started();
  EXPECT_EQ(manager->state(), 2);
  EXPECT_EQ(source->journal.lines(), (Lines{"start"}));
  // The source receives the input format under the key "input", and the values it must carry are
  // checked below.
  const InputFormat format(source->configuration.getKVStoreAt("input"));
  EXPECT_EQ(format.mouseType, 3);
  EXPECT_EQ(format.keyboardType, 2);
  EXPECT_EQ(format.touchType, 1);
  EXPECT_EQ(format.typeFlags, 2);
  EXPECT_EQ(source->configuration.getContextAt(GenericInputSource::kInputContextKey), context);
  // Start alone opens no link: the client journal is still empty.
  EXPECT_TRUE(client->journal.lines().empty()) << "start makes no link by itself";

  int connected = 0;
  manager->onConnected.connect([&] { ++connected; });
  source->emitMove(1);
  source->emitMove(2);
  // The first move connects and then sends frame 1. The second only sends frame 2, and onConnected
  // fires once.
  EXPECT_EQ(client->journal.waitFor(3),
            (Lines{std::string("connect ") + kPhone, "frame 1", "frame 2"}));
  EXPECT_EQ(connected, 1);
}

TEST_F(ManagerTest, TheDefaultSourceTurnsTheContextsKeysIntoFrames) {
  auto context = boost::make_shared<testing::FakeInputContext>();
  make(std::chrono::seconds(5), true);
  manager->setInputContext(context);
  started();
  // The default source listens on the context given to setInputContext, so one key-down there
  // opens the link and sends a frame.
  context->onKeyDown(0x41, 0x1E);
  const Lines lines = client->journal.waitFor(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("connect ") + kPhone);
  EXPECT_EQ(lines[1], "frame -1") << "a keyboard buffer";
}

TEST_F(ManagerTest, StopAndCleanupWalkTheStatesBack) {
  make();
  // Stop before init fails with InvalidState.
  EXPECT_EQ(stop(), HidErrors::code(HidErrors::InvalidState));
  EXPECT_NE(testing::libraryLog().find("client called disconnect while not connected, state=0"),
            std::string::npos);
  started();
  source->emitMove(1);
  client->journal.waitFor(2);
  // Stop goes back to state 1. It stops the source and disconnects the client.
  EXPECT_FALSE(stop());
  EXPECT_EQ(manager->state(), 1);
  EXPECT_EQ(source->journal.lines(), (Lines{"start", "stop"}));
  EXPECT_EQ(client->journal.lines().back(), "disconnect");
  EXPECT_EQ(sdp->journal.lines(), (Lines{"start", "add"})) << "stop keeps the record";

  EXPECT_FALSE(cleanup());
  EXPECT_EQ(manager->state(), 0);
  // Cleanup removes the record, then stops SDP, ending in state 0.
  EXPECT_EQ(sdp->journal.lines(), (Lines{"start", "add", "remove", "stop"}));
  EXPECT_FALSE(cleanup()) << "cleanup of a stopped manager succeeds";
  EXPECT_NE(testing::libraryLog().find("already stopped"), std::string::npos);

  // And it can be brought up again.
  started();
  EXPECT_EQ(manager->state(), 2);
}

TEST_F(ManagerTest, SetIdleTimeoutStartsAndCancelsTheTimerAtOnce) {
  make();
  started();
  manager->setIdleTimeout(500);
  // Setting a timeout starts the timer at once with that many milliseconds.
  EXPECT_EQ(timer->journal.waitFor(1), (Lines{"start 500"}));
  manager->setIdleTimeout(0);
  // A timeout of 0 cancels the timer.
  EXPECT_EQ(timer->journal.waitFor(2), (Lines{"start 500", "cancel"}));

  // An expiry of the cancelled timer already on its way suspends nothing.
  source->emitMove(1);
  client->journal.waitFor(2);
  // An expiry fired after the cancel must not disconnect: the journal still holds only the connect
  // and frame 1.
  testing::fire(*timer);
  manager->state();  // after the expiry's job
  EXPECT_EQ(client->journal.lines(), (Lines{std::string("connect ") + kPhone, "frame 1"}));

  // A new timeout starts the timer again.
  manager->setIdleTimeout(500);
  manager->state();
  EXPECT_EQ(timer->journal.lines().back(), "start 500");
}

TEST_F(ManagerTest, TheIdleTimeoutSuspendsAndTheNextEventReconnectsBeforeItsReport) {
  make();
  // The timeout is set before start, and the timer is checked only after the link is up.
  manager->setIdleTimeout(200);
  started();
  source->emitMove(1);
  client->journal.waitFor(2);

  // The expiry disconnects the client and asks the source to refresh.
  testing::fire(*timer);
  EXPECT_EQ(client->journal.waitFor(3).back(), "disconnect");
  EXPECT_EQ(source->journal.waitFor(2), (Lines{"start", "refresh"}));
  EXPECT_NE(testing::libraryLog().find("idle timer ran out"), std::string::npos);

  source->emitMove(2);
  const std::string connect = std::string("connect ") + kPhone;
  // The next move reconnects first and only then sends frame 2.
  EXPECT_EQ(client->journal.waitFor(5),
            (Lines{connect, "frame 1", "disconnect", connect, "frame 2"}));
  EXPECT_NE(testing::libraryLog().find("need to reconnect to hid"), std::string::npos);
}

TEST_F(ManagerTest, PauseSuspendsAndResumeReconnects) {
  make();
  started();
  source->emitMove(1);
  client->journal.waitFor(2);
  manager->pauseConnection();
  EXPECT_EQ(client->journal.waitFor(3).back(), "disconnect");
  // Resume reconnects the link that pause took down.
  EXPECT_FALSE(wait([&](auto done) { manager->resumeConnection(done); }));
  EXPECT_EQ(client->journal.lines().back(), std::string("connect ") + kPhone);
  EXPECT_FALSE(wait([&](auto done) { manager->resumeConnection(done); }))
      << "nothing to do when the link is up";
  // 4 lines: connect, frame 1, disconnect, connect; the second resume added nothing.
  EXPECT_EQ(client->journal.lines().size(), 4u);
}

TEST_F(ManagerTest, AFailedReconnectDropsThatBufferAndTheNextOneTriesAgain) {
  make();
  started();
  const error_code refused = ServiceErrors::code(ServiceErrors::ConnectionFailure);
  // Only the first connect is refused. onError must receive exactly that code.
  client->queueConnectResults({refused});
  std::vector<error_code> errors;
  manager->onError.connect([&](error_code error) { errors.push_back(error); });
  source->emitMove(1);
  source->emitMove(2);
  const std::string connect = std::string("connect ") + kPhone;
  // Move 1's buffer is dropped along with its failed connect, so no "frame 1". Move 2 connects
  // again and is sent.
  EXPECT_EQ(client->journal.waitFor(3), (Lines{connect, connect, "frame 2"}));
  EXPECT_EQ(errors, std::vector<error_code>{refused});
}

TEST_F(ManagerTest, ALinkDropOfTheClientIsReported) {
  make();
  started();
  std::promise<error_code> dropped;
  // The promise lets the test block until onDisconnected fires, whichever thread raises it.
  manager->onDisconnected.connect([&](error_code error) { dropped.set_value(error); });
  const error_code lost = ServiceErrors::code(ServiceErrors::ConnectionAborted);
  client->dropLink(lost);
  EXPECT_EQ(dropped.get_future().get(), lost);
}

TEST_F(ManagerTest, AnInputThreadWaitsForAWedgedWorkerOnlyUpToTheBound) {
  make(std::chrono::milliseconds(50));
  started();
  client->setGate(false);  // the first connect never answers
  auto first = std::async(std::launch::async, [&] { source->emitMove(1); });
  // Waits until the worker is inside the gated connect, so the second move finds it busy.
  client->entered.waitFor(1);
  auto second = std::async(std::launch::async, [&] { source->emitMove(2); });
  // The second input thread returns within the generous wait because the 50 ms bound ended its
  // hand-off wait.
  EXPECT_EQ(second.wait_for(testing::kGenerousWait), std::future_status::ready);
  EXPECT_EQ(first.wait_for(testing::kGenerousWait), std::future_status::ready);
  EXPECT_NE(testing::libraryLog().find("waited too much, returning"), std::string::npos);
  client->setGate(true);
  // The jobs still run once the worker is free: the hand-off bound drops nothing by itself.
  const std::string connect = std::string("connect ") + kPhone;
  EXPECT_EQ(client->journal.waitFor(3), (Lines{connect, "frame 1", "frame 2"}));
}

TEST_F(ManagerTest, StopOrCleanupWhileInputArrivesNeitherHangsNorSendsAfterwards) {
  struct Case {
    const char* what;
    bool stopOnly;
    int stateAfter;
  };
  const Case cases[] = {
      {"stop", true, 1},
      {"cleanup", false, 0},
  };
  for (const Case& c : cases) {
    // A fresh client per case, replaced before make(), which is when the manager takes it.
    client = boost::make_shared<FakeHidClient>();
    // A bound far longer than the test's own: only letting the waiting input threads go when
    // the source is stopped can end their wait.
    make(std::chrono::hours(1));
    started();
    source->emitMove(1);
    client->journal.waitFor(2);

    // Like a real source, stopping joins its input thread, which here delivers one more
    // buffer while the worker is busy stopping.
    source->onStop = [&] {
      std::thread input([&] { source->emitMove(100); });
      input.join();
    };
    // Stop or cleanup runs on its own thread, so a hang shows up as a timeout instead of a stuck
    // test.
    auto done = std::async(std::launch::async, [&] { return c.stopOnly ? stop() : cleanup(); });
    ASSERT_EQ(done.wait_for(testing::kGenerousWait), std::future_status::ready) << c.what;
    EXPECT_FALSE(done.get()) << c.what;
    const Lines lines = client->journal.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "disconnect") << c.what << ": nothing is sent after the link went";
    EXPECT_EQ(manager->state(), c.stateAfter) << c.what;
    manager.reset();
  }
}

TEST_F(ManagerTest, InputArrivingOnceCleanupIsAskedIsDiscarded) {
  make();
  started();
  client->setGate(false);  // keeps the worker busy in the first connect
  // This first input holds the worker inside the gated connect.
  auto first = std::async(std::launch::async, [&] { source->emitMove(1); });
  client->entered.waitFor(1);
  std::promise<error_code> cleaned;
  // Cleanup is called directly with a promise instead of wait(), because wait() would block while
  // the worker is still gated.
  manager->cleanup([&](error_code error) { cleaned.set_value(error); });
  // The clean-up job waits behind the connect, but the stopping flag is set: input is turned
  // away at once instead of waiting for the worker.
  source->emitMove(2);
  client->setGate(true);
  auto done = cleaned.get_future();
  ASSERT_EQ(done.wait_for(testing::kGenerousWait), std::future_status::ready);
  EXPECT_FALSE(done.get());
  // Waits for the first input thread to finish before the journal is read.
  first.get();
  // The move made after cleanup was asked must never reach the client.
  for (const std::string& line : client->journal.lines()) {
    EXPECT_NE(line, "frame 2");
  }
  EXPECT_NE(testing::libraryLog().find("Got an input event while stopping, discarding this event"),
            std::string::npos);
}

}  // namespace
}  // namespace veltramonic
