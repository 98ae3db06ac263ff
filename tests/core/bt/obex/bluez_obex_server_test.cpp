/*
 * Runs the MAP notification server against a fake BlueZ on a private bus, with the test playing
 * the phone on the socket the fake hands over at connect. The fixture creates the fake, its
 * control handle and the server in that order, and collects every event report under a mutex.
 * Tests then start the notification server, which registers a profile with the fake. They drive
 * links through the control handle and read registration state and connection results back as
 * JSON. Bounded waits let a hanging server fail a test instead of stalling it.
 */
#include "core/bt/obex/bluez_obex_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/bt/map/mns_server.h"
#include "core/bt/obex/obex_constants.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/obex/obex_server.h"
#include "tests/core/bt/obex/mns_phone_end.h"
#include "tests/platform/bluetooth/fake_bluez.h"
#include "tests/platform/bluetooth/service_record_xml_reader.h"
#include "tests/support/temp_dir.h"

// The MAP notification server published through a stand-in BlueZ on a private bus; the test
// plays the phone on the link the stand-in hands over. Every TEST runs in a process of its own.

namespace veltramonic {
namespace {

using testing_support::connectToMns;
using testing_support::FakeBluez;
using testing_support::FakeBluezControl;
using testing_support::obexExchange;
using testing_support::PrivateBus;
using testing_support::putEventReport;

// Upper bound on each wait here: for event reports, readable sockets, the publication change and
// teardown.
constexpr std::chrono::milliseconds kBound{20000};
// The phone's address as a 48-bit number; it matches kPhoneDevice, the only device let in.
constexpr std::uint64_t kPhone = 0x001122AABBCCull;
const std::string kPhoneDevice = "/org/bluez/hci0/dev_00_11_22_AA_BB_CC";
const std::string kOtherDevice = "/org/bluez/hci0/dev_66_55_44_33_22_11";
// Where the profile is expected to be registered: a path holding 1133 and the phone's address in
// lowercase hex.
const std::string kProfilePath = "/org/veltramonic/obex_1133_001122aabbcc";

// Points the server at the private bus, limits bus calls to 500 ms and asks for RFCOMM channel 9,
// which the record test then looks for.
BluezObexServer::Settings settingsFor(const PrivateBus& bus) {
  BluezObexServer::Settings settings;
  settings.bus.busAddress = bus.address();
  settings.bus.callTimeout = std::chrono::milliseconds(500);
  settings.channel = 9;
  return settings;
}

// The event reports the notification server raised.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> reports;

  // Waits until at least count reports have arrived or kBound has passed; returning false on
  // timeout lets callers ASSERT on it.
  bool waitForCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return reports.size() >= count; });
  }
};

class MnsThroughBluez : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_level(kLogInfo);
    // The fake is emplaced before the server exists, in the accept mode the registration tests
    // rely on.
    bluez_.emplace(bus_.address(), "accept");
    control_.emplace(bus_.address());
    server_ = boost::make_shared<BluezObexServer>(kPhone, settingsFor(bus_));
    mns_ = std::make_unique<MnsServer>(server_);
    // The handler takes the lock and wakes waiters, since waitForCount reads the list under the
    // same mutex.
    connection_ = mns_->onEvent().connect([this](const std::string& report) {
      std::lock_guard<std::mutex> lock(events_.mutex);
      events_.reports.push_back(report);
      events_.changed.notify_all();
    });
  }

  // Members are destroyed in reverse order, so the signal connection is dropped before events_,
  // which it writes to, and the bus outlives both fakes and the server.
  PrivateBus bus_;
  std::optional<FakeBluez> bluez_;
  std::optional<FakeBluezControl> control_;
  boost::shared_ptr<BluezObexServer> server_;
  std::unique_ptr<MnsServer> mns_;
  Events events_;
  boost::signals2::scoped_connection connection_;
};

TEST_F(MnsThroughBluez, TheRecordBlueZGetsIsTheSessionsMnsRecordOnItsChannel) {
  // start returns an error code, so false means success.
  ASSERT_FALSE(mns_->start());
  EXPECT_TRUE(server_->published());
  const Json::Value registered = control_->state()["registered"][kProfilePath];
  ASSERT_TRUE(registered.isObject()) << control_->state();
  EXPECT_EQ(registered["uuid"].asString(), "00001133-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(registered["options"]["Channel"].asInt(), 9);
  EXPECT_EQ(registered["options"]["Role"].asString(), "server");
  EXPECT_EQ(registered["options"]["Name"].asString(), "MAP-MNS");

  // The record arrives as XML inside the options; it is parsed and re-encoded to SDP bytes so the
  // SDP readers can walk it.
  platform::SdpRecord record;
  std::string why;
  ASSERT_TRUE(testing_support::readServiceRecordXml(
      registered["options"]["ServiceRecord"].asString(), &record, &why))
      << why;
  const std::vector<std::uint8_t> bytes = platform::encodeSdpRecord(record);
  SdpBuffer buffer{bytes.data(), bytes.size()};

  // Service class: MNS.
  SdpBuffer classes{};
  // The SDP readers also return an error value, so ASSERT_FALSE checks that each step worked;
  // 0x0001 is the service class list.
  ASSERT_FALSE(findSdpAttribute(buffer, 0x0001));
  ASSERT_FALSE(readSdpSequence(buffer, &classes));
  GUID serviceClass{};
  ASSERT_FALSE(readSdpValue(classes, serviceClass));
  EXPECT_EQ(serviceClass.Data1, 0x1133u);

  // Protocols: L2CAP, then RFCOMM on the registered channel, then OBEX.
  buffer = SdpBuffer{bytes.data(), bytes.size()};
  SdpBuffer protocols{};
  ASSERT_FALSE(findSdpAttribute(buffer, 0x0004));
  ASSERT_FALSE(readSdpSequence(buffer, &protocols));
  std::vector<std::uint32_t> protocolUuids;
  std::optional<std::uint8_t> channel;
  // Each entry is a sequence of a protocol UUID and optional parameters. Only a one-byte unsigned
  // parameter is accepted and read as the channel, so an entry with a wider parameter fails the
  // asserts.
  while (protocols.sizeLeft > 0) {
    SdpBuffer protocol{};
    ASSERT_FALSE(readSdpSequence(protocols, &protocol));
    GUID uuid{};
    ASSERT_FALSE(readSdpValue(protocol, uuid));
    protocolUuids.push_back(uuid.Data1);
    if (protocol.sizeLeft > 0) {
      SdpElementHeader header{};
      ASSERT_FALSE(readSdpElementHeader(protocol, &header));
      ASSERT_EQ(header.type, SdpElementType::UnsignedInteger);
      ASSERT_EQ(header.sizeIndex, 0);
      channel = protocol.data[0];
    }
  }
  // 0x0100 is L2CAP, 0x0003 is RFCOMM and 0x0008 is OBEX, in that order.
  EXPECT_EQ(protocolUuids, (std::vector<std::uint32_t>{0x0100, 0x0003, 0x0008}));
  EXPECT_EQ(channel, 9);

  // What the session announces: MAP 1.4, features 0x1F, the name.
  SdpBluetoothProfileDescriptorListAttribute profiles;
  ASSERT_FALSE(profiles.parse(bytes.data(), bytes.size()));
  EXPECT_EQ(profiles.value().descriptor0.uuid.Data1, 0x1134u);
  // Profile class 0x1134 at version 0x0104, MAP 1.4.
  EXPECT_EQ(profiles.value().descriptor0.version, 0x0104);
  SdpMapSupportedFeaturesAttribute features;
  ASSERT_FALSE(features.parse(bytes.data(), bytes.size()));
  EXPECT_EQ(features.value(), 0x1Fu);
  ASSERT_EQ(record.count(0x0100), 1u);
  // The service name attribute inside the record, checked apart from the Name option.
  EXPECT_EQ(record.at(0x0100), platform::SdpElement::text("MAP-MNS"));
  // Links come over RFCOMM only: no GOEP L2CAP PSM to send the phone elsewhere.
  EXPECT_EQ(record.count(0x0200), 0u);

  // Teardown withdraws the registration.
  mns_->stop();
  EXPECT_FALSE(server_->published());
  const Json::Value after = control_->state();
  EXPECT_FALSE(after["registered"].isMember(kProfilePath));
  // The fake lists unregistrations in order; this is the first.
  EXPECT_EQ(after["unregistered"][0].asString(), kProfilePath);
}

TEST_F(MnsThroughBluez, AnEventReportOnTheHandedOverLinkReachesTheSession) {
  ASSERT_FALSE(mns_->start());
  // The fake connects the profile for the device and returns the phone's end of the link as a file
  // descriptor.
  const int phone = control_->connect(kProfilePath, kPhoneDevice);
  ASSERT_GE(phone, 0);
  const auto connectionId = connectToMns(phone);
  ASSERT_TRUE(connectionId);
  const std::string report =
      "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"20000100001\" "
      "folder=\"TELECOM/MSG/INBOX\" msg_type=\"SMS_GSM\" /></MAP-event-report>";
  const std::vector<std::uint8_t> answer =
      obexExchange(phone, putEventReport(*connectionId, report));
  ASSERT_FALSE(answer.empty());
  // 0xA0 is OBEX Success with the final bit set.
  EXPECT_EQ(answer[0], 0xA0);
  ASSERT_TRUE(events_.waitForCount(1));
  EXPECT_EQ(events_.reports[0], report);
  // The fake's record of the connection shows the server accepted the phone.
  EXPECT_EQ(control_->state()["connections"][0]["result"].asString(), "accepted");
  ::close(phone);
}

TEST_F(MnsThroughBluez, BlueZAskingToDisconnectClosesThePhonesLinkAndTheServiceStays) {
  ASSERT_FALSE(mns_->start());
  const int first = control_->connect(kProfilePath, kPhoneDevice);
  ASSERT_TRUE(connectToMns(first));
  control_->requestDisconnection(kProfilePath, kPhoneDevice);
  // A readable socket whose read returns 0 means the server closed its end.
  ASSERT_TRUE(testing_support::waitReadable(first, kBound));
  char byte = 0;
  EXPECT_EQ(::read(first, &byte, 1), 0) << "the link is closed";
  ::close(first);
  // The phone comes back on a new link, and its events arrive.
  const int second = control_->connect(kProfilePath, kPhoneDevice);
  const auto connectionId = connectToMns(second);
  ASSERT_TRUE(connectionId);
  // The new link needs its own CONNECT and Connection Id; a non-empty answer shows it was served.
  ASSERT_FALSE(obexExchange(second, putEventReport(*connectionId, "<MAP-event-report/>")).empty());
  ASSERT_TRUE(events_.waitForCount(1));
  EXPECT_TRUE(server_->published());
  ::close(second);
}

TEST_F(MnsThroughBluez, OnlyThePhoneMayConnect) {
  ASSERT_FALSE(mns_->start());
  const int stranger = control_->connect(kProfilePath, kOtherDevice);
  // The fake records this rejection as the result of the connection; the server also closes the
  // stranger's socket.
  EXPECT_EQ(control_->state()["connections"][0]["result"].asString(), "org.bluez.Error.Rejected");
  ASSERT_TRUE(testing_support::waitReadable(stranger, kBound));
  char byte = 0;
  EXPECT_EQ(::read(stranger, &byte, 1), 0) << "the stranger's link is closed";
  EXPECT_NE(
      testing::libraryLog().find("refusing a link from 66:55:44:33:22:11: only 00:11:22:AA:BB:CC"),
      std::string::npos);
  ::close(stranger);
  // Read without the lock, since no link reached the session and nothing should be adding reports.
  EXPECT_TRUE(events_.reports.empty());
}

TEST_F(MnsThroughBluez, BlueZVanishingMidSessionIsReportedAndTeardownDoesNotWait) {
  ASSERT_FALSE(mns_->start());
  const int phone = control_->connect(kProfilePath, kPhoneDevice);
  const auto connectionId = connectToMns(phone);
  ASSERT_TRUE(connectionId);
  // The fake leaves the bus while the phone's link stays open.
  bluez_->vanish();
  // The loss arrives on the profile's thread.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // published is polled because it turns false on another thread; the deadline keeps a lost notice
  // from hanging the test.
  while (server_->published() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(server_->published());
  EXPECT_NE(testing::libraryLog().find("BlueZ left the bus; the service is no longer published"),
            std::string::npos);
  // The link already handed over still works: the phone's events keep coming.
  ASSERT_FALSE(obexExchange(phone, putEventReport(*connectionId, "<MAP-event-report/>")).empty());
  ASSERT_TRUE(events_.waitForCount(1));
  const auto before = std::chrono::steady_clock::now();
  mns_->stop();
  // stop must not wait on a BlueZ that is gone; finishing within kBound is the check.
  EXPECT_LT(std::chrono::steady_clock::now() - before, kBound);
  ::close(phone);
}

TEST(MnsThroughBluezFailures, APublicationBlueZDoesNotTakeFailsTheStart) {
  set_log_level(kLogInfo);
  // absent puts no fake on the bus at all; the other two names are passed to the fake as its mode.
  for (const char* mode : {"absent", "refuse", "silent"}) {
    PrivateBus bus;
    std::optional<FakeBluez> bluez;
    if (std::string(mode) != "absent") {
      bluez.emplace(bus.address(), mode);
    }
    auto server = boost::make_shared<BluezObexServer>(kPhone, settingsFor(bus));
    MnsServer mns(server);
    EXPECT_EQ(mns.start(), ObexErrors::code(ObexErrors::ServiceRegistrationFailed)) << mode;
    EXPECT_FALSE(server->published());
    // Nothing is served without the registration.
    int link[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
    // One end of a local socket pair plays a handed-over link; the engine must not take it while
    // nothing is published.
    EXPECT_FALSE(server->engine().adopt(link[0])) << mode;
    ::close(link[1]);
  }
}

}  // namespace
}  // namespace veltramonic
