// The MAP session's connect sequence and link handling against scripted OBEX objects: what it
// sends for each kind of service record, how it fails, and that a link event arriving after the
// session is gone finds nobody.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "core/bt/map/sms.h"
#include "core/bt/obex/obex_constants.h"
#include "core/common/error_codes.h"

namespace veltramonic {
namespace {

using boost::system::error_code;

// One request as the session made it.
struct SentRequest {
  // Either "connect", "get" or "put", as passed by the overrides to respond().
  std::string op;  // connect, get, put
  // The object name given to get or put; empty for a connect.
  std::string name;
  // The type header's text with its final byte removed; empty when the request carried no type
  // header, as a connect does here.
  std::string type;
  std::vector<uint8_t> parameters;
};

// Answers each request with the next scripted response (a missing one fails the request), and
// records what was asked.
class ScriptedClient : public IObexClient {
 public:
  // Consumed from the front, one per request. The test loads it before each step of the scenario.
  std::deque<ObexResponsePtr> answers;  // an empty pointer: no response
  // The link drops (isConnected turns false) when the answers run out.
  bool dropWhenAnswersRunOut = false;
  // Every request in the order made. It is never cleared, so a client reused across several
  // connects accumulates them all.
  std::vector<SentRequest> sent;
  // Set only by a connect whose scripted answer carries code 0x20. Cleared by disconnect, close,
  // or a drop when the answers run out.
  bool connectedState = false;

  // Builds a response that has a code and no body.
  static ObexResponsePtr answer(uint32_t code) {
    auto response = boost::make_shared<ObexResponse>();
    response->responseCode = code;
    return response;
  }

  ObexResponseFuture connect(const ObexHeaderList& headers) override {
    return respond("connect", "", headers);
  }
  void disconnect() override { connectedState = false; }
  bool isConnected() override { return connectedState; }
  ObexResponseFuture get(const std::string& name, const ObexHeaderList& headers,
                         uint64_t) override {
    return respond("get", name, headers);
  }
  ObexResponseFuture put(const std::string& name, const ObexHeaderList& headers,
                         uint64_t) override {
    return respond("put", name, headers);
  }
  bool setPath(const std::vector<std::string>&) override { return true; }
  void setServiceUuid(const GUID&) override {}
  int32_t getChannel() override { return -1; }
  void close() override { connectedState = false; }
  // The scripted futures are already settled, so the timeout is ignored. The "no answer" exception
  // set by respond() becomes an empty pointer, which is how the session sees a request go
  // unanswered.
  ObexResponsePtr tryGetObexResponse(ObexResponseFuture& future, int) override {
    try {
      return future.get();
    } catch (...) {
      return {};
    }
  }
  ObexResponsePtr tryGetTextObexResponse(ObexResponseFuture& future, int timeout) override {
    return tryGetObexResponse(future, timeout);
  }

 private:
  // Records the request, then settles a future right away: with the next scripted response, or
  // with an exception when the deque is empty or its front is a null pointer.
  ObexResponseFuture respond(const std::string& op, const std::string& name,
                             const ObexHeaderList& headers) {
    SentRequest request{op, name, "", {}};
    for (const auto& header : headers) {
      if (header->getId() == kObexHeaderType) {
        const std::vector<uint8_t> value = header->copyValue();
        // Strips the terminating zero byte of the type header so the stored text compares equal to
        // constants such as kObexTypeNotificationRegistration.
        request.type.assign(value.begin(), value.end() - 1);
      } else if (header->getId() == kObexHeaderApplicationParameters) {
        request.parameters = header->copyValue();
      }
    }
    sent.push_back(request);
    std::promise<ObexResponsePtr> promise;
    // The drop happens before the future is settled. The request that finds the script empty
    // therefore also finds isConnected() false afterwards, which is what stops the one-by-one
    // fallback below.
    if (answers.empty() && dropWhenAnswersRunOut) {
      connectedState = false;
    }
    ObexResponsePtr response = answers.empty() ? nullptr : answers.front();
    if (!answers.empty()) {
      answers.pop_front();
    }
    if (response) {
      // Only a successful connect raises the link. A 0x43 answer, as in the failure test, leaves
      // it down.
      if (op == "connect" && response->responseCode == 0x20) {
        connectedState = true;
      }
      promise.set_value(response);
    } else {
      promise.set_exception(std::make_exception_ptr(std::runtime_error("no answer")));
    }
    return promise.get_future();
  }
};

// Stands in for the MNS side. `publishes` decides both registration calls, and false makes connect
// fail with ServiceRegistrationFailed before any request is sent.
class ScriptedServer : public IObexServer {
 public:
  bool publishes = true;
  boost::system::error_code start() override { return {}; }
  void setServiceUuid(const GUID&) override {}
  uint32_t getServerChannel() override { return 0; }
  bool registerServiceRecord(const uint8_t*, uint32_t) override { return publishes; }
  bool registerServiceWithPort(const ObexServiceAttributes&, uint32_t) override {
    return publishes;
  }
  void deleteService() override {}
  bool needsServiceRecord() override { return false; }
};

// A MAP service record: the profile descriptor list (MAP, `version`) and, when given, the
// supported features.
std::vector<uint8_t> mapRecord(uint16_t version, std::optional<uint32_t> features) {
  // Built from scratch for every call, so the outer length prefix added below covers exactly this
  // body plus any features bytes.
  std::vector<uint8_t> body = {0x09,
                               0x00,
                               0x09,
                               0x35,
                               0x08,
                               0x35,
                               0x06,
                               0x19,
                               0x11,
                               0x34,
                               0x09,
                               static_cast<uint8_t>(version >> 8),
                               static_cast<uint8_t>(version & 0xFF)};
  if (features) {
    body.insert(body.end(),
                {0x09, 0x03, 0x17, 0x0a, static_cast<uint8_t>(*features >> 24),
                 static_cast<uint8_t>(*features >> 16), static_cast<uint8_t>(*features >> 8),
                 static_cast<uint8_t>(*features)});
  }
  // The length byte is taken before the two prefix bytes are inserted. Without features the body
  // is 13 bytes, so the record starts 0x35, 0x0D; with features it is 21 bytes, giving 0x35, 0x15.
  body.insert(body.begin(), {0x35, static_cast<uint8_t>(body.size())});
  return body;
}

class SmsConnectTest : public ::testing::Test {
 protected:
  // makeClient hands out the current `client` member at call time, counting each call. A test that
  // swaps `client` before makeSession, or between connects, is therefore what the session uses. An
  // empty record is the default, which the no-record test relies on.
  std::unique_ptr<Sms> makeSession(std::vector<uint8_t> record = {}) {
    Sms::Factories factories;
    factories.makeClient = [this](const CMacAddress&) {
      ++clientsMade;
      return client;
    };
    factories.makeServer = [this](const CMacAddress&) { return server; };
    factories.serviceRecord = [record](const CMacAddress&) { return record; };
    return std::make_unique<Sms>(factories);
  }

  // Blocks for the completion for up to 30 seconds. EXPECT rather than ASSERT lets a timeout be
  // reported, though the get() that follows still waits for the value.
  error_code connect(Sms& sms) {
    std::promise<error_code> done;
    sms.connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")),
                [&done](error_code error) { done.set_value(error); });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  boost::shared_ptr<ScriptedClient> client = boost::make_shared<ScriptedClient>();
  boost::shared_ptr<ScriptedServer> server = boost::make_shared<ScriptedServer>();
  int clientsMade = 0;
};

TEST_F(SmsConnectTest, ReadsVersionAndFeaturesFromTheRecord) {
  struct Case {
    std::vector<uint8_t> record;
    uint32_t features;
    bool probes;  // the conversation listing is probed on a MAP 1.2 phone only
  };
  // Three answers are scripted per case: connect, probe and registration. Cases without a probe
  // leave the third unused. Features fall back to 0x1F when unreadable, when the version is below
  // 0x0102, or when there is no version at all.
  const Case cases[] = {
      {mapRecord(0x0104, 0x001002BF), 0x001002BF, false},
      {mapRecord(0x0102, 0x0000007F), 0x0000007F, true},
      {mapRecord(0x0102, std::nullopt), 0x1F, true},  // features unreadable
      {mapRecord(0x0101, 0x000000FF), 0x1F, false},   // too old to read them
      {{0x35, 0x03, 0x09, 0x00, 0x01}, 0x1F, false},  // no version: taken as 1.0
  };
  for (const Case& c : cases) {
    // A fresh client per case, so `sent` holds only this case's requests and sent[1] is the probe
    // when there is one.
    client = boost::make_shared<ScriptedClient>();
    client->answers = {ScriptedClient::answer(0x20), ScriptedClient::answer(0x20),
                       ScriptedClient::answer(0x20)};
    auto sms = makeSession(c.record);
    ASSERT_EQ(connect(*sms), error_code());
    EXPECT_EQ(sms->getMapSupportedFeatures(), c.features);
    std::vector<std::string> types;
    for (const SentRequest& request : client->sent) {
      types.push_back(request.type);
    }
    // The connect carries no type header, so its recorded type is the empty string.
    std::vector<std::string> expected{""};
    if (c.probes) {
      expected.push_back(kObexTypeConversationListing);
      // start 0, count 1, every conversation
      EXPECT_EQ(client->sent[1].parameters,
                (std::vector<uint8_t>{0x02, 0x02, 0, 0, 0x01, 0x02, 0, 1, 0x28, 0x04, 0xFF, 0xFF,
                                      0xFF, 0xFF}));
    }
    expected.push_back(kObexTypeNotificationRegistration);
    EXPECT_EQ(types, expected);
    // In every case the last request is the notification registration with the same parameter
    // bytes.
    EXPECT_EQ(client->sent.back().parameters,
              (std::vector<uint8_t>{0x0E, 0x01, 0x01, 0x10, 0x04, 0x00, 0x09, 0x20, 0x0B}));
  }
}

TEST_F(SmsConnectTest, WithoutARecordTheFeaturesKeepTheirValue) {
  // Two answers, for connect and registration. With no record there is no probe to answer.
  client->answers = {ScriptedClient::answer(0x20), ScriptedClient::answer(0x20)};
  auto sms = makeSession();
  ASSERT_EQ(connect(*sms), error_code());
  EXPECT_EQ(sms->getMapSupportedFeatures(), 0x1Fu);
  EXPECT_EQ(client->sent.size(), 2u);  // connect and registration only
}

TEST_F(SmsConnectTest, FailuresTearDownSoThatTheNextConnectStartsAfresh) {
  auto sms = makeSession();
  // Each connect below builds a new client through makeClient. The factory returns the same
  // ScriptedClient, so `sent` keeps growing across attempts.
  client->answers = {ScriptedClient::answer(0x43)};
  EXPECT_EQ(connect(*sms), ServiceErrors::code(ServiceErrors::ConnectionRejected));
  // A null entry settles the future with an exception, which the session reports as
  // ConnectionFailure rather than a rejection.
  client->answers = {nullptr};
  EXPECT_EQ(connect(*sms), ServiceErrors::code(ServiceErrors::ConnectionFailure));
  server->publishes = false;
  EXPECT_EQ(connect(*sms), ObexErrors::code(ObexErrors::ServiceRegistrationFailed));
  // Each attempt made its objects anew; the last sent nothing.
  EXPECT_EQ(clientsMade, 3);
  // One connect request from each of the first two attempts. The third stopped at server
  // registration.
  EXPECT_EQ(client->sent.size(), 2u);
}

TEST_F(SmsConnectTest, TheOneByOneFallbackStopsWhenTheLinkIsGone) {
  // After connect these two answers are used up, so the listing script below starts from an empty
  // deque.
  client->answers = {ScriptedClient::answer(0x20), ScriptedClient::answer(0x20)};
  auto sms = makeSession();
  ASSERT_EQ(connect(*sms), error_code());
  const std::string conversation =
      "<MAP-convo-listing version=\"1.0\"><conversation id=\"00000000000000000000000000000007\">"
      "<participant x_bt_uci=\"+15550100\"/></conversation></MAP-convo-listing>";
  auto listing = ScriptedClient::answer(0x20);
  listing->body =
      boost::make_shared<std::vector<uint8_t>>(conversation.begin(), conversation.end());
  // The whole page is refused, offset 0 answers one conversation, then the phone is gone.
  client->answers = {ScriptedClient::answer(0x40), listing};
  client->dropWhenAnswersRunOut = true;
  // Excludes the connect and registration requests from the count checked at the end.
  const size_t before = client->sent.size();

  std::promise<std::pair<size_t, error_code>> done;
  sms->getConvoListThroughBt(
      0, 1000, [&done](std::vector<boost::shared_ptr<SmsConversation>> list, error_code error) {
        done.set_value({list.size(), error});
      });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The conversation found at offset 0 is kept, and the lost link ends the listing without an
  // error.
  EXPECT_EQ(future.get(), std::make_pair(size_t{1}, error_code()));
  // The page, offset 0, offset 1 (which found the link gone): not 1,000 offsets.
  EXPECT_EQ(client->sent.size() - before, 3u);
}

TEST_F(SmsConnectTest, ALinkDropResetsTheSessionAndOneAfterItsEndFindsNobody) {
  client->answers = {ScriptedClient::answer(0x20), ScriptedClient::answer(0x20)};
  auto sms = makeSession();
  std::promise<error_code> dropped;
  sms->onDisconnected.connect([&dropped](error_code error) { dropped.set_value(error); });
  ASSERT_EQ(connect(*sms), error_code());

  // Emits the client's own disconnect signal as a transport would. The session reports it as
  // TransportDisconnected whatever code it arrives with.
  client->onDisconnected(error_code());
  auto future = dropped.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future.get(), ObexErrors::code(ObexErrors::TransportDisconnected));
  // A new script is needed because the reset session sends connect and registration again.
  client->answers = {ScriptedClient::answer(0x20), ScriptedClient::answer(0x20)};
  EXPECT_EQ(connect(*sms), error_code());

  // The client outlives the session: its signal then reaches no one, and breaks nothing.
  sms.reset();
  client->onDisconnected(error_code());
}

}  // namespace
}  // namespace veltramonic
