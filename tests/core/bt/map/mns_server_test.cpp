/*
 * Checks MnsServer, the server that receives the phone's MAP event reports. LoopbackMns runs it
 * over a real OBEX engine on loopback and collects raised reports in a ReportLog. The tests act as
 * the phone with MapTestClient and check which PUTs reach onEvent, how other targets and other
 * peers are turned away, and that stop silences the server. ScriptedServer replaces the engine to
 * record how start publishes the service and how stop withdraws it.
 */
#include "core/bt/map/mns_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/bt/map/mns_phone_listener.h"
#include "core/bt/obex/obex_constants.h"
#include "core/bt/obex/uwp_obex_server.h"
#include "core/common/error_codes.h"
#include "platform/obex/obex_server.h"
#include "tests/tools/phone/map_test_client.h"

namespace veltramonic {
namespace {

using testing::Bytes;
using testing::kMnsTarget;
using testing::MapParameters;
using testing::MapTestClient;

// The reports the server raised, waited for with a bound.
class ReportLog {
 public:
  // Appends under the lock and wakes waitFor, so a test thread blocked there sees the new report.
  void add(const std::string& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(report);
    arrived_.notify_all();
  }
  // Waits up to 30 seconds for at least count reports and returns a copy of whatever arrived, so a
  // timeout shows as a shorter vector. With count 0 it returns at once.
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return reports_.size() >= count; });
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> reports_;
};

// The notification server of a session whose phone is at `phoneHost`, on loopback.
struct LoopbackMns {
  // Binds the listener to port 0 on loopback so the system picks the port, and passes phoneHost as
  // the peer address to be served. onEvent is connected before any start, so every raised report
  // lands in the log.
  explicit LoopbackMns(const std::string& phoneHost = "127.0.0.1") {
    auto engine = platform::ObexServer::forListener(
        MnsPhoneListener::forTcp({boost::asio::ip::address_v4::loopback(), 0},
                                 boost::asio::ip::make_address(phoneHost)),
        platform::ObexSettings{});
    auto server = boost::make_shared<uwp_osal::UwpObexServer>(std::move(engine));
    obexServer = server.get();
    mns = std::make_unique<MnsServer>(server);
    mns->onEvent().connect([this](const std::string& report) { reports.add(report); });
  }
  // Reads the port that was actually bound. The tests call it only after start.
  boost::asio::ip::tcp::endpoint endpoint() { return *obexServer->engine().localEndpoint(); }

  uwp_osal::UwpObexServer* obexServer = nullptr;
  std::unique_ptr<MnsServer> mns;
  ReportLog reports;
};

TEST(MnsServer, HandsOnOnlyEventReportsFromThePhone) {
  LoopbackMns server;
  ASSERT_FALSE(server.mns->start());
  MapTestClient phone(server.endpoint());
  const auto connected = phone.connect(kMnsTarget);
  ASSERT_TRUE(connected && connected->succeeded());

  // Neither a message nor a request without a type is an event; both are still answered.
  EXPECT_TRUE(phone.put("x-bt/message", std::nullopt, MapParameters(), "<not-an-event/>"));
  EXPECT_TRUE(phone.put("", std::nullopt, MapParameters(), "<no-type/>"));
  // The Type header carries its NUL: the prefix decides, the terminator does not spoil it.
  const auto put = phone.put("x-bt/MAP-event-report", std::nullopt,
                             MapParameters().number(0x0F, 0, 1), "<MAP-event-report/>");
  ASSERT_TRUE(put);
  EXPECT_TRUE(put->succeeded());

  // Only the event report's body is raised, passed on unchanged.
  EXPECT_EQ(server.reports.waitFor(1), std::vector<std::string>{"<MAP-event-report/>"});
}

TEST(MnsServer, RefusesAConnectForAnotherService) {
  LoopbackMns server;
  ASSERT_FALSE(server.mns->start());
  MapTestClient phone(server.endpoint());
  const auto connected = phone.connect(testing::kMasTarget);
  ASSERT_TRUE(connected);
  // The refusal is an OBEX Forbidden response with the final bit set, not a dropped link.
  EXPECT_EQ(connected->code, platform::obex::kRspForbidden | platform::obex::kFinalBit);
}

TEST(MnsServer, HangsUpOnAPeerThatIsNotThePhone) {
  // The phone lives at 127.0.0.2; the stream below comes from 127.0.0.1.
  LoopbackMns server("127.0.0.2");
  ASSERT_FALSE(server.mns->start());
  MapTestClient stranger(server.endpoint());
  const auto connected = stranger.connect(kMnsTarget);
  ASSERT_TRUE(connected);
  // Unlike the refusal above, this connect ends with an error rather than a response code.
  EXPECT_FALSE(connected->succeeded());
  EXPECT_TRUE(connected->error);
}

TEST(MnsServer, RaisesNothingOnceStopped) {
  LoopbackMns server;
  ASSERT_FALSE(server.mns->start());
  MapTestClient phone(server.endpoint());
  const auto connected = phone.connect(kMnsTarget);
  ASSERT_TRUE(connected && connected->succeeded());
  server.mns->stop();
  // Withdrawn: the link is gone, and no report reaches the session.
  const auto put =
      phone.put("x-bt/MAP-event-report", std::nullopt, MapParameters(), "<MAP-event-report/>");
  EXPECT_FALSE(put && put->succeeded());
  // waitFor(0) returns at once, so this checks that nothing was raised by the time the PUT
  // finished.
  EXPECT_TRUE(server.reports.waitFor(0).empty());
}

// A server whose answers the test chooses, and that records how it was published.
class ScriptedServer : public IObexServer {
 public:
  // startError is what start returns, and needsRecord makes the server ask for a hand-built record
  // instead of registration by id. publishes is returned by both registration calls. The remaining
  // fields record what the server was given and how often deleteService ran.
  boost::system::error_code startError;
  bool needsRecord = false;
  bool publishes = true;
  std::vector<uint8_t> record;
  uint32_t serviceId = 0;
  GUID uuid{};
  int deleted = 0;

  boost::system::error_code start() override { return startError; }
  void setServiceUuid(const GUID& value) override { uuid = value; }
  // A fixed channel, which the record test expects to find inside the published record.
  uint32_t getServerChannel() override { return 7; }
  bool registerServiceRecord(const uint8_t* bytes, uint32_t length) override {
    record.assign(bytes, bytes + length);
    return publishes;
  }
  bool registerServiceWithPort(const ObexServiceAttributes& attributes, uint32_t id) override {
    EXPECT_TRUE(attributes.empty());
    serviceId = id;
    return publishes;
  }
  void deleteService() override { ++deleted; }
  bool needsServiceRecord() override { return needsRecord; }
};

TEST(MnsServer, PublishesTheNotificationServiceAndWithdrawsItOnce) {
  auto server = boost::make_shared<ScriptedServer>();
  MnsServer mns(server);
  ASSERT_FALSE(mns.start());
  // Without a hand-built record, start registers by id 0x1133 with no extra attributes and sets
  // the notification target as the UUID.
  EXPECT_EQ(server->serviceId, 0x1133u);
  EXPECT_EQ(server->uuid, kMapMessageNotificationTarget);
  mns.stop();
  mns.stop();
  EXPECT_EQ(server->deleted, 1);
}

TEST(MnsServer, StartFailures) {
  auto failing = boost::make_shared<ScriptedServer>();
  failing->startError = ServiceErrors::code(ServiceErrors::CommunicationError);
  // A start failure is returned as it came, before anything is registered.
  EXPECT_EQ(MnsServer(failing).start(), failing->startError);
  EXPECT_EQ(failing->serviceId, 0u);

  auto refusing = boost::make_shared<ScriptedServer>();
  refusing->publishes = false;
  MnsServer refused(refusing);
  EXPECT_EQ(refused.start(), ObexErrors::code(ObexErrors::ServiceRegistrationFailed));
  // Nothing was published, so nothing is withdrawn.
  refused.stop();
  EXPECT_EQ(refusing->deleted, 0);
}

TEST(MnsServer, HandBuiltRecordIsOneWholeSequenceWithTheServersChannel) {
  auto server = boost::make_shared<ScriptedServer>();
  server->needsRecord = true;
  MnsServer mns(server);
  ASSERT_FALSE(mns.start());
  // A sequence header of 0x35 takes a one-byte length. Its 2 header bytes plus 69 give 71, so the
  // sequence spans the whole record.
  ASSERT_EQ(server->record.size(), 71u);
  EXPECT_EQ(server->record[0], 0x35);
  EXPECT_EQ(server->record[1], 69);
  // The RFCOMM protocol descriptor carries the channel the server reported.
  const std::vector<uint8_t> rfcomm = {0x19, 0x00, 0x03, 0x08, 7};
  EXPECT_NE(std::search(server->record.begin(), server->record.end(), rfcomm.begin(), rfcomm.end()),
            server->record.end());
  SdpMapSupportedFeaturesAttribute features;
  ASSERT_FALSE(features.parse(server->record.data(), server->record.size()));
  EXPECT_EQ(features.value(), 0x1Fu);
  // The hand-built path does not also register by id, so serviceId stays 0.
  EXPECT_EQ(server->serviceId, 0u);
}

}  // namespace
}  // namespace veltramonic
