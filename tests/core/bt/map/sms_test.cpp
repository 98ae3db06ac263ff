// The MAP session end to end: the library's Sms against the emulated phone (tools/phone, its
// OBEX side on OpenOBEX) over loopback, with the phone's notification client reaching the
// session's MnsServer.

#include "core/bt/map/sms.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include "core/common/error_codes.h"
#include "core/common/text_encoding.h"
#include "platform/obex/obex_settings_environment.h"
#include "platform/peer_map.h"
#include "tests/core/bt/map/loopback_port.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::kPhonePatience;
using testing::PhoneLine;
using testing::PhoneProcess;
using MessagePtr = boost::shared_ptr<SmsMessage>;
using Conversations = std::vector<boost::shared_ptr<SmsConversation>>;
using Messages = std::vector<MessagePtr>;

// The one peer address that every connect in this file targets.
const CMacAddress kPhoneAddress("00:11:22:33:44:55");

// Every call of a completion or signal, kept in order; waits are bounded.
template <class... Args>
class Calls {
 public:
  using Call = std::tuple<std::decay_t<Args>...>;

  // The returned function captures `this`, so the Calls object must outlive every signal or
  // completion it is connected to. TearDown resets the session before the members go away.
  boost::function<void(Args...)> callback() {
    // Arguments are stored as decayed copies in a tuple, so reference parameters do not dangle
    // once the call returns.
    return [this](Args... args) { add(Call(args...)); };
  }
  void add(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  // The first `count` calls; fails the test when they do not come in time.
  std::vector<Call> wait(size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kPhonePatience, [&] { return calls_.size() >= count; })) {
      ADD_FAILURE() << "waited for " << count << " calls, got " << calls_.size();
    }
    return calls_;
  }
  // On timeout this yields a default-constructed tuple instead of indexing an empty vector. For
  // connect() that reads as error_code(), but the failure has already been recorded by wait().
  Call first() {
    const auto calls = wait(1);
    return calls.empty() ? Call() : calls.front();
  }
  // A snapshot without waiting. The negative checks use it for counts that must stay at zero or
  // must already be complete.
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

class SmsSessionTest : public ::testing::Test {
 protected:
  // Clears both variables so one test's peer map or inactivity timeout cannot leak into the next.
  void TearDown() override {
    sms_.reset();  // before the phone, so the session does not outlive its peer map
    ::unsetenv(platform::kPeerMapVariable);
    ::unsetenv(platform::kObexInactivityVariable);
  }

  void startPhone(std::vector<std::string> arguments = {}) {
    // The caller's arguments, such as a --profile, come first, followed by the fixed seed and
    // sizes. The tests count on exactly 6 conversations and 8 messages.
    arguments.insert(arguments.end(),
                     {"--mns", "127.0.0.1:" + std::to_string(testing::freeLoopbackPort()), "--seed",
                      "7", "--conversations", "6", "--messages", "8"});
    phone_ = std::make_unique<PhoneProcess>(arguments);
    ::setenv(platform::kPeerMapVariable, phone_->peerMapPath().c_str(), 1);
    sms_ = std::make_unique<Sms>();
    // Every signal is connected before any connect, so no event the phone sends after registration
    // can be missed.
    sms_->onIncomingMessage.connect(incoming_.callback());
    sms_->onOutgoingMessage.connect(outgoing_.callback());
    sms_->onSendStatusChanged.connect(sent_.callback());
    sms_->onDeliveryStatusChanged.connect(delivered_.callback());
    sms_->onDisconnected.connect(disconnected_.callback());
    sms_->onEventError.connect(eventErrors_.callback());
    sms_->onReadStatusChanged.connect(readChanged_.callback());
  }

  error_code connect() {
    Calls<error_code> done;
    sms_->connect(BluetoothPeer(kPhoneAddress), done.callback());
    // One completion is expected. first() bounds the wait by kPhonePatience.
    return std::get<0>(done.first());
  }

  // A connected session with notifications registered and the phone's MNS link up.
  void startConnected(std::vector<std::string> arguments = {}) {
    startPhone(std::move(arguments));
    ASSERT_EQ(connect(), error_code()) << phone_->transcript();
    // Waits until the phone's notification client has reached the session. Events commanded later
    // would otherwise have no link to travel on.
    ASSERT_EQ(phone_->waitFor("mns")["event"], "connected") << phone_->transcript();
  }

  std::pair<Conversations, error_code> conversations(uint16_t start, uint16_t count) {
    Calls<Conversations, error_code> done;
    sms_->getConvoListThroughBt(start, count, done.callback());
    // Each helper blocks on its own local Calls until the single completion arrives.
    const auto [list, error] = done.first();
    return {list, error};
  }

  std::pair<Messages, error_code> conversation(const std::string& id, uint16_t count = 100) {
    Calls<Messages, error_code> done;
    // An empty second argument and offset 0, so `count` alone limits the listing.
    sms_->getConversationThroughBt(id, "", 0, count, done.callback());
    const auto [list, error] = done.first();
    return {list, error};
  }

  std::pair<MessagePtr, error_code> getMsg(const std::string& handle) {
    Calls<MessagePtr, error_code> done;
    sms_->getMsg(handle, done.callback());
    const auto [message, error] = done.first();
    return {message, error};
  }

  // How many requests of this object type the phone has answered, once at least `expected`
  // have been reported (the phone's lines may trail the answers the session already has).
  size_t requestsSeen(const std::string& type, size_t expected) {
    // Each waitFor looks for a matching line. With `expected` 0 there is no wait at all, and the
    // count reflects only what has already been reported.
    for (size_t i = 0; i < expected; ++i) {
      phone_->waitFor("request", [&](const PhoneLine& l) { return l["type"] == type; });
    }
    // Counts over the whole transcript rather than stopping at `expected`. An extra request
    // already reported therefore makes the equality checks fail.
    std::istringstream transcript(phone_->transcript());
    size_t count = 0;
    for (std::string line; std::getline(transcript, line);) {
      const PhoneLine parsed = testing::parsePhoneLine(line);
      count += parsed.kind == "request" && parsed["type"] == type ? 1 : 0;
    }
    return count;
  }

  std::unique_ptr<PhoneProcess> phone_;
  std::unique_ptr<Sms> sms_;
  Calls<MessagePtr> incoming_;
  Calls<MessagePtr> outgoing_;
  Calls<std::string, bool> sent_;
  Calls<std::string, bool> delivered_;
  Calls<error_code> disconnected_;
  Calls<error_code> eventErrors_;
  Calls<std::string, bool> readChanged_;
};

TEST_F(SmsSessionTest, ConnectReadsTheRecordRegistersAndRefusesASecondConnect) {
  startConnected();
  // The phone's record: MAP 1.4 with features 0x001002BF, read from the peer map's maprecord=.
  EXPECT_EQ(sms_->getMapSupportedFeatures(), 0x001002BFu);
  // A registration status of "1" means notifications were turned on; the disconnect test looks for
  // "0".
  EXPECT_EQ(phone_->waitFor("registration")["status"], "1");
  EXPECT_EQ(
      phone_->waitFor("request", [](const PhoneLine& l) { return l["op"] == "setpath"; })["path"],
      "/telecom");
  // The session is still connected from startConnected, so the second connect is refused.
  EXPECT_EQ(connect(), ServiceErrors::code(ServiceErrors::AlreadyConnected));
}

TEST_F(SmsSessionTest, AnOlderPhoneKeepsTheDefaultFeatures) {
  startPhone({"--profile", "map-0101"});
  ASSERT_EQ(connect(), error_code());
  // Same default as the connect test's old-version case.
  EXPECT_EQ(sms_->getMapSupportedFeatures(), 0x1Fu);
}

TEST_F(SmsSessionTest, ListsConversationsAndTheirMessages) {
  startConnected();
  const auto [all, error] = conversations(0, 100);
  ASSERT_EQ(error, error_code());
  ASSERT_EQ(all.size(), 6u);
  std::set<std::string> ids;
  for (const auto& conversation : all) {
    ids.insert(conversation->id);
    EXPECT_FALSE(conversation->groupNumbers.empty());
  }
  // Distinct ids, so conversation(all[0]->id) below filters to one conversation.
  EXPECT_EQ(ids.size(), 6u);

  const auto [messages, listed] = conversation(all[0]->id);
  ASSERT_EQ(listed, error_code());
  // The listing asked for the current folder, filtered by the conversation (tag 0x20, its
  // id's bytes), with the attributes the session reads.
  std::string idHex;
  // Lowercase hex of each id byte, two digits per byte, matching how the phone prints the
  // parameter bytes.
  for (const unsigned char c : all[0]->id) {
    static const char* const kDigits = "0123456789abcdef";
    idHex += {kDigits[c >> 4], kDigits[c & 15]};
  }
  const PhoneLine listing = phone_->waitFor(
      "request", [](const PhoneLine& l) { return l["type"] == "x-bt/MAP-msg-listing"; });
  EXPECT_EQ(listing["name"], "");
  // The filter's length byte in the expected string is 0x20, so the id must be exactly 32 bytes
  // for the comparison to hold.
  ASSERT_EQ(all[0]->id.size(), 0x20u);
  EXPECT_EQ(listing["params"],
            "0202"
            "0000"
            "0102"
            "0064"
            "2020" +
                idHex +
                "1004"
                "0000300b")
      << listing.text;
  ASSERT_EQ(messages.size(), 8u);
  std::set<std::string> handles;
  for (const MessagePtr& message : messages) {
    handles.insert(message->handle);
    EXPECT_FALSE(message->text.empty()) << message->handle;
  }
  // Handles are unique within the listing.
  EXPECT_EQ(handles.size(), messages.size());

  // A page of the same conversation is the same messages.
  const auto [page, paged] = conversation(all[0]->id, 3);
  ASSERT_EQ(paged, error_code());
  ASSERT_EQ(page.size(), 3u);
  // Asking for 3 returns the start of the same ordering that the full listing used.
  EXPECT_EQ(page[0]->handle, messages[0]->handle);

  // One message by its handle carries the same text.
  const auto [single, fetched] = getMsg(messages[1]->handle);
  ASSERT_EQ(fetched, error_code());
  ASSERT_TRUE(single);
  EXPECT_EQ(single->handle, messages[1]->handle);
  EXPECT_EQ(single->text, messages[1]->text);
}

TEST_F(SmsSessionTest, ConversationsComeOneByOneFromAPhoneThatListsNoMore) {
  startConnected({"--profile", "convo-one-by-one"});
  const auto [all, error] = conversations(0, 100);
  ASSERT_EQ(error, error_code());
  EXPECT_EQ(all.size(), 6u);
  // The whole page, then offsets 0..6: the seventh answered an empty listing and ended it.
  EXPECT_EQ(requestsSeen("x-bt/MAP-convo-listing", 8), 8u) << phone_->transcript();
}

TEST_F(SmsSessionTest, ConversationFallbackDoesNotWrapPastTheLastOffset) {
  startConnected({"--profile", "convo-one-by-one"});
  // 65530 + 100 passes 65535: the offsets stop there instead of going round to 0.
  const auto [all, error] = conversations(65530, 100);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(error, SmsErrors::code(SmsErrors::RequestFailure));
  // Two requests in all, and the call fails with RequestFailure and no conversations.
  EXPECT_EQ(requestsSeen("x-bt/MAP-convo-listing", 2), 2u) << phone_->transcript();
}

TEST_F(SmsSessionTest, AConversationPullTellsItsProgressBeforeAndAfterEachFetch) {
  startConnected();
  std::mutex mutex;
  std::vector<std::pair<size_t, size_t>> steps;
  // Each call receives (fetched so far, listed). For 3 listed messages that gives one call before
  // the first fetch and one after each fetch.
  sms_->setPullProgress([&](size_t fetched, size_t listed) {
    std::lock_guard<std::mutex> lock(mutex);
    steps.emplace_back(fetched, listed);
  });
  const auto [all, error] = conversations(0, 1);
  ASSERT_EQ(all.size(), 1u);
  const auto [messages, listed] = conversation(all[0]->id, 3);
  ASSERT_EQ(messages.size(), 3u);
  // Cleared before the locals it captures are read, so no later pull writes into `steps`.
  sms_->setPullProgress(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(steps, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

TEST_F(SmsSessionTest, AnUnknownHandleFailsTheFetch) {
  startConnected();
  // A handle the seeded phone does not hold.
  const auto [message, error] = getMsg("ffffffffffffff");
  EXPECT_FALSE(message);
  EXPECT_EQ(error, SmsErrors::code(SmsErrors::RequestFailure));
}

TEST_F(SmsSessionTest, SendsAnSmsToEachNumberAndHearsItSentAndDelivered) {
  startConnected();
  Calls<MessagePtr, error_code> done;
  const std::string text = "Hi \xC3\xA9t\xC3\xA9\nsecond line";
  // Type 0 with three numbers, one of them blank. The blank one is skipped, so two completions
  // arrive, one per real number, each with its own handle.
  sms_->sendMessage(0, "pc-1", {"+15550001111", " ", "+15550002222"},
                    std::vector<uint8_t>(text.begin(), text.end()), "conv-9", 42, done.callback());
  const auto completions = done.wait(2);
  ASSERT_EQ(completions.size(), 2u);
  std::vector<std::string> handles;
  for (size_t i = 0; i < 2; ++i) {
    const auto& [message, error] = completions[i];
    ASSERT_EQ(error, error_code());
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->incoming);
    // The completion reports the message as pushed but not yet sent. The sent and delivered
    // reports arrive later through the signals.
    EXPECT_EQ(message->status, SMS_STATUS_OUTGOING_NOT_SENT);
    EXPECT_EQ(message->handleInternal, "pc-1");
    EXPECT_EQ(message->conversationId, "conv-9");
    EXPECT_EQ(message->receiverNumber, i == 0 ? L"+15550001111" : L"+15550002222");
    handles.push_back(message->handle);
  }
  EXPECT_NE(handles[0], handles[1]);
  for (size_t i = 0; i < 2; ++i) {
    const PhoneLine pushed = phone_->waitFor("pushed");
    EXPECT_EQ(pushed["handle"], handles[i]);
    EXPECT_EQ(pushed["recipients"], i == 0 ? "+15550001111" : "+15550002222");
    // The text, with its two-byte UTF-8 characters and its newline, reaches the phone unchanged.
    EXPECT_EQ(pushed["text"], text);
  }
  EXPECT_EQ(outgoing_.wait(2).size(), 2u);

  // The phone reports each as sent, then delivered.
  std::set<std::string> sentHandles, deliveredHandles;
  for (const auto& [handle, success] : sent_.wait(2)) {
    EXPECT_TRUE(success);
    sentHandles.insert(handle);
  }
  for (const auto& [handle, success] : delivered_.wait(2)) {
    EXPECT_TRUE(success);
    deliveredHandles.insert(handle);
  }
  EXPECT_EQ(sentHandles, std::set<std::string>(handles.begin(), handles.end()));
  EXPECT_EQ(deliveredHandles, sentHandles);
}

TEST_F(SmsSessionTest, SendsAnMmsOnceToAllItsNumbers) {
  startConnected();
  Calls<MessagePtr, error_code> done;
  const std::string text = "group hello";
  // Type 1 sends one message to all numbers instead of one per number.
  sms_->sendMessage(1, "pc-2", {"+15550001111", "+15550002222"},
                    std::vector<uint8_t>(text.begin(), text.end()), "", 0, done.callback());
  const auto [message, error] = done.first();
  ASSERT_EQ(error, error_code()) << phone_->transcript();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, SMS_TYPE_MMS);
  const PhoneLine pushed = phone_->waitFor("pushed");
  EXPECT_EQ(pushed["handle"], message->handle);
  EXPECT_EQ(pushed["type"], "MMS");
  EXPECT_NE(pushed["recipients"].find("+15550001111"), std::string::npos);
  EXPECT_NE(pushed["recipients"].find("+15550002222"), std::string::npos);
  // Exactly one message push for the two recipients.
  EXPECT_EQ(requestsSeen("x-bt/message", 1), 1u);
}

TEST_F(SmsSessionTest, RefusesWhatCannotBeSent) {
  startConnected();
  Calls<MessagePtr, error_code> done;
  // An unsupported type is refused.
  sms_->sendMessage(2, "", {"+15550001111"}, {'x'}, "", 0, done.callback());
  // Every number is blank, so nothing can be sent and the request is refused.
  sms_->sendMessage(0, "", {"", "  "}, {'x'}, "", 0, done.callback());
  // A number that would add lines of its own to the envelope, between two good ones: the
  // others are still sent, each with its own completion.
  sms_->sendMessage(0, "", {"+15550001111", "+1555\r\nEND:BMSG", "+15550002222"}, {'x'}, "", 0,
                    done.callback());
  // Five completions: one from each refused request, then one per number of the third request.
  // Indexing assumes they arrive in that order.
  const auto calls = done.wait(5);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(std::get<1>(calls[0]), SmsErrors::code(SmsErrors::InvalidParameter));
  EXPECT_EQ(std::get<1>(calls[1]), SmsErrors::code(SmsErrors::InvalidParameter));
  EXPECT_EQ(std::get<1>(calls[2]), error_code());
  EXPECT_EQ(std::get<1>(calls[3]), SmsErrors::code(SmsErrors::InvalidParameter));
  EXPECT_EQ(std::get<1>(calls[4]), error_code());
}

TEST_F(SmsSessionTest, SetsReadAndDeletedStatusWithTheExactParameters) {
  startConnected();
  const auto [all, error] = conversations(0, 1);
  ASSERT_EQ(all.size(), 1u);
  const auto [messages, listed] = conversation(all[0]->id, 1);
  ASSERT_EQ(messages.size(), 1u);
  const std::string handle = messages[0]->handle;

  // Unread first, then read, each checked against the parameter bytes that reached the phone and
  // the status the phone applied.
  for (const bool read : {false, true}) {
    Calls<error_code> done;
    sms_->setMsgReadStatus(handle, read, done.callback());
    EXPECT_EQ(std::get<0>(done.first()), error_code());
    const PhoneLine request = phone_->waitFor(
        "request", [](const PhoneLine& l) { return l["type"] == "x-bt/messageStatus"; });
    EXPECT_EQ(request["name"], handle);
    EXPECT_EQ(request["params"], read ? "170100180101" : "170100180100");
    EXPECT_EQ(phone_->waitFor("status")["value"], read ? "1" : "0");
  }

  Calls<error_code> deleted;
  sms_->deleteMsg(handle, deleted.callback());
  EXPECT_EQ(std::get<0>(deleted.first()), error_code());
  const PhoneLine status = phone_->waitFor("status");
  // Deleting moves the message into the deleted folder rather than removing it.
  EXPECT_EQ(status["indicator"], "deleted");
  EXPECT_EQ(status["folder"], "deleted");

  Calls<error_code> unknown;
  sms_->deleteMsg("ffffffffffffff", unknown.callback());
  EXPECT_EQ(std::get<0>(unknown.first()), SmsErrors::code(SmsErrors::RequestFailure));
}

TEST_F(SmsSessionTest, AnIncomingMessageIsFetchedWhenTheAppPathIsDisabled) {
  startConnected();
  // The session must fetch incoming messages itself.
  sms_->setSmsThroughAppDisabledFlag(true);
  const PhoneLine made =
      phone_->command("event new-message from=+15550003333 name=Ann%20Lee text=see%20you%20at%205");
  const MessagePtr message = std::get<0>(incoming_.first());
  ASSERT_TRUE(message);
  // The command's reply carries the handle the phone gave the new message.
  EXPECT_EQ(message->handle, made["handle"]);
  EXPECT_TRUE(message->incoming);
  EXPECT_EQ(message->senderNumber, L"+15550003333");
  // The phone decodes %20 in command arguments, so the name and text arrive with spaces.
  EXPECT_EQ(message->senderName, L"Ann Lee");
  EXPECT_EQ(message->text, L"see you at 5");
}

TEST_F(SmsSessionTest, AnIncomingMessageIsLeftToTheAppOtherwise) {
  startConnected();
  const PhoneLine made = phone_->command("event new-message from=+15550003333 text=hello");
  ASSERT_EQ(made.kind, "ok");
  // A later event is handled after it: by then the first has had its (lack of) effect.
  phone_->command("event read handle=" + made["handle"]);
  EXPECT_EQ(std::get<0>(readChanged_.first()), made["handle"]);
  EXPECT_EQ(incoming_.size(), 0u);
  // Zero means no wait: by the time the read signal above arrived, any fetch of the new message
  // would already have been reported.
  EXPECT_EQ(requestsSeen("x-bt/message", 0), 0u);
}

TEST_F(SmsSessionTest, ShiftDeleteAndReadEventsReachTheirSignals) {
  startConnected();
  Calls<std::string, std::string, std::string> shifted;
  Calls<std::string, std::string> deleted;
  sms_->onMessageShift.connect(shifted.callback());
  sms_->onMessageDeleted.connect(deleted.callback());
  const std::string handle =
      phone_->command("event new-message from=+15550005555 text=x")["handle"];
  phone_->command("event shift handle=" + handle + " to=sent");
  phone_->command("event delete handle=" + handle);
  phone_->command("event read handle=" + handle);
  // The tuple is (handle, new folder, old folder).
  EXPECT_EQ(shifted.first(), std::make_tuple(handle, std::string("telecom/msg/sent"),
                                             std::string("telecom/msg/inbox")));
  EXPECT_EQ(std::get<0>(deleted.first()), handle);
  // The read signal carries true for the read event.
  EXPECT_EQ(readChanged_.first(), std::make_tuple(handle, true));
}

TEST_F(SmsSessionTest, ALinkDropMidListingResetsTheSessionForTheNextConnect) {
  startConnected();
  // The first request after this is dropped, and that request is the listing below.
  phone_->command("fault map:drop:1");
  const auto [all, error] = conversations(0, 100);
  EXPECT_TRUE(all.empty());
  EXPECT_NE(error, error_code());
  EXPECT_EQ(std::get<0>(disconnected_.first()),
            ObexErrors::code(ObexErrors::TransportDisconnected));
  // Reset: operations say so, and a new connect succeeds.
  EXPECT_EQ(getMsg("1").second, ServiceErrors::code(ServiceErrors::NotConnected));
  ASSERT_EQ(connect(), error_code()) << phone_->transcript();
  const auto [again, listed] = conversations(0, 100);
  EXPECT_EQ(listed, error_code());
  EXPECT_EQ(again.size(), 6u);
}

TEST_F(SmsSessionTest, AForcedDisconnectLeavesTheSessionReadyToConnectAgain) {
  startConnected();
  Calls<error_code> done;
  sms_->forceDisconnect(done.callback());
  EXPECT_EQ(std::get<0>(done.first()), error_code());
  // After a forced disconnect, operations fail as they do after a link drop.
  EXPECT_EQ(getMsg("1").second, ServiceErrors::code(ServiceErrors::NotConnected));
  ASSERT_EQ(connect(), error_code()) << phone_->transcript();
  EXPECT_EQ(conversations(0, 100).first.size(), 6u);
}

TEST_F(SmsSessionTest, ADisconnectUnregistersAndLeavesTheSessionReadyToConnectAgain) {
  startConnected();
  Calls<error_code> done;
  sms_->disconnect(done.callback());
  EXPECT_EQ(std::get<0>(done.first()), error_code());
  EXPECT_EQ(phone_->waitFor("registration",
                            [](const PhoneLine& l) { return l["status"] == "0"; })["status"],
            "0");
  ASSERT_EQ(connect(), error_code()) << phone_->transcript();
}

TEST_F(SmsSessionTest, DestroyingTheSessionMidRequestEndsTheRequestAndReturns) {
  startConnected();
  // The phone will not answer the next request, so the listing below waits.
  phone_->command("fault map:hold:1");
  Calls<Messages, error_code> done;
  sms_->getConversationThroughBt("00000000000000000000000000000001", "", 0, 10, done.callback());
  EXPECT_EQ(phone_->waitFor("fault")["kind"], "hold");
  // The teardown closes the link under the waiting job, which then completes with an error;
  // no answer from the phone is needed for the destructor to return.
  sms_.reset();
  // Checked without waiting: the completion must already have run by the time reset() returned.
  ASSERT_EQ(done.size(), 1u);
  const auto [messages, error] = done.first();
  EXPECT_TRUE(messages.empty());
  EXPECT_NE(error, error_code());
}

TEST_F(SmsSessionTest, ASilentPhoneFailsTheRequestWithinTheInactivityTimeout) {
  // Far below the test's own patience: only the engine's timeout can end the wait in time.
  ::setenv(platform::kObexInactivityVariable, "500", 1);
  startConnected();
  phone_->command("fault map:silent:1");
  // The phone stays silent. After 500 ms of inactivity the request fails with NoTarget and the
  // session reports itself disconnected.
  const auto [message, error] = getMsg("1");
  EXPECT_FALSE(message);
  EXPECT_EQ(error, SmsErrors::code(SmsErrors::NoTarget));
  EXPECT_EQ(disconnected_.wait(1).size(), 1u);
}

class IosSmsSessionTest : public SmsSessionTest {
 protected:
  // Messages made before the session registers: their events go nowhere.
  void makeMessages(const std::vector<std::string>& handles) {
    for (const std::string& handle : handles) {
      ASSERT_EQ(
          phone_
              ->command("event new-message from=+15550004444 text=m" + handle + " handle=" + handle)
              .kind,
          "ok");
    }
  }
  // An inbox NewMessage report for a message that exists, the store untouched.
  void report(const std::string& handle) {
    // Only a report event: the message already exists, so the session's fetch finds it.
    phone_->command("event report type=NewMessage handle=" + handle + " folder=telecom/msg/inbox");
  }
  std::vector<std::wstring> incomingTexts(size_t count) {
    std::vector<std::wstring> texts;
    for (const auto& [message] : incoming_.wait(count)) {
      // "(none)" stands in for a null message, so a missing fetch shows up in the comparison
      // instead of crashing.
      texts.push_back(message ? message->text : L"(none)");
    }
    return texts;
  }
};

TEST_F(IosSmsSessionTest, RecoversTheHandlesBetweenTwoNewMessages) {
  // The iOS profile, paired with setIos(true), makes the session fill gaps between consecutive
  // numeric handles.
  startPhone({"--profile", "ios"});
  // Far above the sample messages' handles.
  makeMessages({"9000007", "9000008", "9000009", "9000010"});
  sms_->setIos(true);
  ASSERT_EQ(connect(), error_code());
  ASSERT_EQ(phone_->waitFor("mns")["event"], "connected");
  report("9000007");
  report("9000010");
  // Only 9000007 and 9000010 were reported. The handles between them, 9000008 and 9000009, are
  // fetched as well, in ascending order.
  EXPECT_EQ(incomingTexts(4),
            (std::vector<std::wstring>{L"m9000007", L"m9000008", L"m9000009", L"m9000010"}));
}

TEST_F(IosSmsSessionTest, AHandleThatIsNoNumberLeavesTheStoredOne) {
  startPhone({"--profile", "ios"});
  makeMessages({"9000007", "9000008", "9000009", "9000010"});
  sms_->setIos(true);
  ASSERT_EQ(connect(), error_code());
  ASSERT_EQ(phone_->waitFor("mns")["event"], "connected");
  report("9000007");
  // The fetch of "x9" fails and reaches onEventError. The last numeric handle stays 9000007, so
  // the gap up to 9000010 is still filled.
  report("x9");  // no such message either: its fetch fails and is reported
  report("9000010");
  EXPECT_EQ(incomingTexts(4),
            (std::vector<std::wstring>{L"m9000007", L"m9000008", L"m9000009", L"m9000010"}));
  EXPECT_EQ(std::get<0>(eventErrors_.first()), SmsErrors::code(SmsErrors::RequestFailure));
}

TEST_F(IosSmsSessionTest, AJumpOrAStepBackIsNotRecovered) {
  startPhone({"--profile", "ios"});
  // After 9000007, 4000000000 is far ahead and 9000005 is behind. Neither one triggers gap
  // filling, so only the reported handles are fetched.
  makeMessages({"9000005", "9000007", "4000000000"});
  sms_->setIos(true);
  ASSERT_EQ(connect(), error_code());
  ASSERT_EQ(phone_->waitFor("mns")["event"], "connected");
  report("9000007");
  report("4000000000");
  report("9000005");
  EXPECT_EQ(incomingTexts(3),
            (std::vector<std::wstring>{L"m9000007", L"m4000000000", L"m9000005"}));
  // Only the three announced messages were fetched, and the session is free at once.
  EXPECT_EQ(getMsg("9000007").second, error_code());
  // Four message fetches: the three reported handles plus the getMsg above. None were made for
  // handles in between.
  EXPECT_EQ(requestsSeen("x-bt/message", 4), 4u);
  EXPECT_EQ(eventErrors_.size(), 0u);
}

}  // namespace
}  // namespace veltramonic
