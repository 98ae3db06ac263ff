// The MAP session with its notification server published through a stand-in BlueZ on a
// private bus: the session talks MAP to the emulated phone over loopback, and the test plays
// the phone's notification client on the link the stand-in hands over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/bt/map/sms.h"
#include "core/bt/obex/bluez_obex_server.h"
#include "core/bt/obex/uwp_obex_client.h"
#include "platform/peer_map.h"
#include "tests/core/bt/map/loopback_port.h"
#include "tests/core/bt/obex/mns_phone_end.h"
#include "tests/platform/bluetooth/fake_bluez.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using testing::PhoneLine;
using testing::PhoneProcess;
using testing_support::FakeBluez;
using testing_support::FakeBluezControl;
using testing_support::PrivateBus;

const CMacAddress kPhoneAddress("00:11:22:33:44:55");
const std::string kPhoneDevice = "/org/bluez/hci0/dev_00_11_22_33_44_55";
const std::string kProfilePath = "/org/veltramonic/obex_1133_001122334455";

TEST(SmsThroughBluez, AnEventReportOnTheHandedOverLinkReachesOnIncomingMessage) {
  // The phone's own notification client is sent to a port nobody listens on: the session's
  // notification server is the one BlueZ publishes.
  PhoneProcess phone({"--mns", "127.0.0.1:" + std::to_string(testing::freeLoopbackPort()), "--seed",
                      "7", "--conversations", "2", "--messages", "2"});
  ::setenv(platform::kPeerMapVariable, phone.peerMapPath().c_str(), 1);
  PrivateBus bus;
  FakeBluez bluez(bus.address(), "accept");
  FakeBluezControl control(bus.address());

  Sms::Factories factories = Sms::defaultFactories();
  factories.makeServer = [&bus](const CMacAddress& address) -> boost::shared_ptr<IObexServer> {
    BluezObexServer::Settings settings;
    settings.bus.busAddress = bus.address();
    return boost::make_shared<BluezObexServer>(address.getUllAddress(), settings);
  };
  auto sms = std::make_unique<Sms>(factories);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<boost::shared_ptr<SmsMessage>> incoming;
  std::optional<boost::system::error_code> connected;
  sms->onIncomingMessage.connect([&](const boost::shared_ptr<SmsMessage>& message) {
    std::lock_guard<std::mutex> lock(mutex);
    incoming.push_back(message);
    changed.notify_all();
  });
  sms->setSmsThroughAppDisabledFlag(true);
  sms->connect(BluetoothPeer(kPhoneAddress), [&](const boost::system::error_code& error) {
    std::lock_guard<std::mutex> lock(mutex);
    connected = error;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testing::kPhonePatience, [&] { return connected.has_value(); }));
    ASSERT_FALSE(*connected) << phone.transcript();
  }
  ASSERT_TRUE(control.state()["registered"].isMember(kProfilePath)) << control.state();

  // A new message in the phone's store, then its event over the link BlueZ handed over.
  const PhoneLine made = phone.command("event new-message from=+15550003333 text=over%20BlueZ");
  ASSERT_EQ(made.kind, "ok") << phone.transcript();
  const int link = control.connect(kProfilePath, kPhoneDevice);
  const auto connectionId = testing_support::connectToMns(link);
  ASSERT_TRUE(connectionId);
  const std::string report =
      "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"" + made["handle"] +
      "\" folder=\"TELECOM/MSG/INBOX\" msg_type=\"SMS_GSM\" /></MAP-event-report>";
  const auto answer =
      testing_support::obexExchange(link, testing_support::putEventReport(*connectionId, report));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], 0xA0);

  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testing::kPhonePatience, [&] { return !incoming.empty(); }))
        << phone.transcript();
  }
  ASSERT_TRUE(incoming[0]);
  EXPECT_EQ(incoming[0]->handle, made["handle"]);
  EXPECT_EQ(incoming[0]->text, L"over BlueZ");

  // Teardown unregisters the notification service.
  sms.reset();
  EXPECT_FALSE(control.state()["registered"].isMember(kProfilePath));
  ::close(link);
  ::unsetenv(platform::kPeerMapVariable);
}

}  // namespace
}  // namespace veltramonic
