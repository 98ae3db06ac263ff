// The emulated phone's MAP message server, driven over loopback by our OBEX engine's client:
// folders, the two listings with their parameters, a message as bMessage, a push with the
// events that follow it on a notification server the test opens, status changes, the control
// channel's events, and each profile.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "platform/obex/obex_server.h"
#include "tests/tools/phone/map_test_client.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic::testing {
namespace {

using platform::ObexRequestResult;

// Application-parameter tags, written by MapParameters as the first byte of each entry; each call
// below chooses whether its value is one, two or four bytes wide.
constexpr std::uint8_t kMaxListCount = 0x01;
constexpr std::uint8_t kStartOffset = 0x02;
constexpr std::uint8_t kNotificationStatus = 0x0E;
constexpr std::uint8_t kParameterMask = 0x10;
constexpr std::uint8_t kListingSize = 0x12;
constexpr std::uint8_t kCharset = 0x14;
constexpr std::uint8_t kAttachment = 0x0A;
constexpr std::uint8_t kTransparent = 0x0B;
constexpr std::uint8_t kRetry = 0x0C;
constexpr std::uint8_t kStatusIndicator = 0x17;
constexpr std::uint8_t kStatusValue = 0x18;
constexpr std::uint8_t kConversationId = 0x22;
constexpr std::uint8_t kFilterConversationId = 0x20;  // as the library's session sends it

using Attributes = std::map<std::string, std::string>;

// The child elements of a listing's root, each as its attributes; with participants for
// conversations. Fails the test on a document that is not XML with the expected root.
struct Entry {
  // Attributes of the element itself; its text content is not kept.
  Attributes attributes;
  // Attributes of each element one level further down, such as a conversation's participants;
  // deeper elements are dropped.
  std::vector<Attributes> children;
};

// Parses with an explicit length, so the body needs no terminator, then checks the root's name
// before walking. On either failure the test is marked failed and an empty vector comes back.
// Callers that index into it then fail through at() or their size checks.
std::vector<Entry> readListing(const std::string& xml, const std::string& root) {
  tinyxml2::XMLDocument document;
  std::vector<Entry> entries;
  if (document.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
    ADD_FAILURE() << "not XML:\n" << xml;
    return entries;
  }
  const tinyxml2::XMLElement* top = document.RootElement();
  if (top == nullptr || root != top->Name()) {
    ADD_FAILURE() << "root is not " << root << ":\n" << xml;
    return entries;
  }
  // Copies every attribute into a sorted map; keysOf later compares these names as a set.
  const auto attributesOf = [](const tinyxml2::XMLElement* element) {
    Attributes attributes;
    for (const auto* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
      attributes[a->Name()] = a->Value();
    }
    return attributes;
  };
  for (const auto* element = top->FirstChildElement(); element != nullptr;
       element = element->NextSiblingElement()) {
    Entry entry{attributesOf(element), {}};
    for (const auto* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      entry.children.push_back(attributesOf(child));
    }
    entries.push_back(entry);
  }
  return entries;
}

// Reduces an element to its attribute names, so a test can demand exactly the requested attributes
// and no others.
std::set<std::string> keysOf(const Attributes& attributes) {
  std::set<std::string> keys;
  for (const auto& [key, value] : attributes) {
    keys.insert(key);
  }
  return keys;
}

// The PC's side of notifications: our OBEX server on loopback, collecting event reports.
class NotificationListener {
 public:
  // Port 0 lets the system choose a free loopback port, read back through endpoint(). A given port
  // is used when the phone has already named one.
  explicit NotificationListener(std::uint16_t port = 0)
      : server_(platform::ObexServer::forTcp({boost::asio::ip::address_v4::loopback(), port},
                                             platform::ObexSettings{})) {
    // The server calls this for each request with its Type and body. The mutex guards reports_
    // against events(), and notify_all wakes an events() call that is waiting.
    server_->setRequestHandler([this](Bytes type, Bytes body) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(
          {std::string(type.begin(), type.end()), std::string(body.begin(), body.end())});
      changed_.notify_all();
    });
    // The server is published under kMnsTarget, the target a notification client connects to. A
    // failed publish is recorded, but the listener is still built.
    EXPECT_TRUE(server_->publish(0x1133, {}, kMnsTarget));
  }

  // Gives host:port in the form the phone's --mns option and mns command take.
  std::string endpoint() const {
    return "127.0.0.1:" + std::to_string(server_->localEndpoint()->port());
  }

  // The event elements of the first `count` reports (waiting for them with a bound).
  std::vector<Attributes> events(std::size_t count) {
    // wait_for with a predicate returns as soon as count reports are in, or after kPhonePatience.
    // Every report collected by then is parsed, so more than count events can come back.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPhonePatience, [&] { return reports_.size() >= count; });
    std::vector<Attributes> events;
    for (const auto& [type, body] : reports_) {
      // Only the first 21 characters, exactly "x-bt/MAP-event-report", are compared, so a trailing
      // terminator or suffix on the Type is ignored.
      EXPECT_EQ(type.substr(0, 21), "x-bt/MAP-event-report");
      const auto entries = readListing(body, "MAP-event-report");
      EXPECT_EQ(entries.size(), 1u) << body;
      if (!entries.empty()) {
        events.push_back(entries[0].attributes);
      }
    }
    EXPECT_GE(events.size(), count) << "the phone sent fewer event reports than expected";
    return events;
  }

 private:
  std::unique_ptr<platform::ObexServer> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Type and body of each report in arrival order; this is the order of events the tests check.
  std::vector<std::pair<std::string, std::string>> reports_;
};

class MessageServerTest : public ::testing::Test {
 protected:
  // The listener's endpoint is available here because notifications_ is declared, and so
  // constructed, before phone_. Destruction runs the other way: client_ and the phone go before
  // the listener. Seed 7 with 6 conversations of 8 messages is the sample every count in these
  // tests assumes.
  void start(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.end(), {"--mns", notifications_.endpoint(), "--seed", "7",
                                       "--conversations", "6", "--messages", "8"});
    phone_ = std::make_unique<PhoneProcess>(arguments);
    client_ = std::make_unique<MapTestClient>(phone_->mapEndpoint());
    const auto connected = client_->connect();
    ASSERT_TRUE(connected && connected->succeeded()) << describe(connected);
    client_->enterMessages();
  }

  // An empty Name lists from the current folder. Offset and count go as two-byte numbers, so
  // conversations(2, 3) sends 02 02 00 02 and 01 02 00 03.
  std::vector<Entry> conversations(std::uint16_t offset, std::uint16_t count) {
    const auto answer = client_->get(
        "x-bt/MAP-convo-listing", std::string(),
        MapParameters().number(kStartOffset, offset, 2).number(kMaxListCount, count, 2));
    EXPECT_TRUE(answer && answer->succeeded()) << describe(answer);
    return answer ? readListing(bodyText(*answer), "MAP-convo-listing") : std::vector<Entry>{};
  }

  // folder is relative to telecom/msg after start(). An empty one combined with a conversation
  // filter lists across folders, as the conversation test shows.
  std::vector<Entry> messages(const std::string& folder, MapParameters parameters) {
    const auto answer = client_->get("x-bt/MAP-msg-listing", folder, parameters);
    EXPECT_TRUE(answer && answer->succeeded()) << folder << ": " << describe(answer);
    return answer ? readListing(bodyText(*answer), "MAP-msg-listing") : std::vector<Entry>{};
  }

  // Attachment 1 and Charset 1 make up a normal fetch; a later test shows a fetch without Charset
  // is refused.
  std::optional<ObexRequestResult> getMessage(const std::string& handle) {
    return client_->get("x-bt/message", handle,
                        MapParameters().number(kAttachment, 1, 1).number(kCharset, 1, 1));
  }

  // Turns notifications on with a filler "0" body. It then waits for the phone's own "mns" line
  // reporting that its notification client reached the listener, so later events have somewhere to
  // go.
  void registerNotifications() {
    const auto answer = client_->put("x-bt/MAP-NotificationRegistration", std::string(),
                                     MapParameters().number(kNotificationStatus, 1, 1), "0");
    ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
    ASSERT_EQ(phone_->waitFor("mns")["event"], "connected") << phone_->transcript();
  }

  NotificationListener notifications_;
  std::unique_ptr<PhoneProcess> phone_;
  std::unique_ptr<MapTestClient> client_;
};

TEST_F(MessageServerTest, ConnectsOnlyTheMessageAccessTarget) {
  start();
  MapTestClient other(phone_->mapEndpoint());
  // A second session on the same endpoint asks for the notification target, which the access
  // server must refuse. & 0x7F drops the final bit, so only the response code is compared.
  const auto refused = other.connect(kMnsTarget);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code & 0x7F, 0x53) << describe(refused);

  MapTestClient good(phone_->mapEndpoint());
  const auto accepted = good.connect();
  ASSERT_TRUE(accepted && accepted->succeeded()) << describe(accepted);
  // The accepted CONNECT must echo the access target in a Who header; any one matching header
  // suffices.
  bool who = false;
  for (const auto& header : accepted->headers) {
    who = who || (header.id() == platform::obex::kHdrWho && header.bytes() == kMasTarget);
  }
  EXPECT_TRUE(who) << "the CONNECT answer carries Who = the MAS target";
}

TEST_F(MessageServerTest, FollowsTheFolderTree) {
  start();
  // nullopt omits Name, so this lists the current folder, telecom/msg.
  const auto listing = client_->get("x-obex/folder-listing", std::nullopt, MapParameters());
  ASSERT_TRUE(listing && listing->succeeded()) << describe(listing);
  std::set<std::string> folders;
  for (const auto& entry : readListing(bodyText(*listing), "folder-listing")) {
    folders.insert(entry.attributes.at("name"));
  }
  EXPECT_EQ(folders, (std::set<std::string>{"inbox", "outbox", "sent", "deleted"}));

  // An unknown child is refused and the session stays in msg. One step up then reaches telecom, an
  // empty Name returns to the root, and a step up from the root is refused.
  const auto missing = client_->setPath("archive");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code & 0x7F, 0x44) << describe(missing);
  const auto up = client_->setPath("", true);
  EXPECT_TRUE(up && up->succeeded()) << describe(up);
  const auto root = client_->setPath("");
  EXPECT_TRUE(root && root->succeeded()) << describe(root);
  const auto aboveRoot = client_->setPath("", true);
  ASSERT_TRUE(aboveRoot);
  EXPECT_EQ(aboveRoot->code & 0x7F, 0x44) << describe(aboveRoot);
}

TEST_F(MessageServerTest, ListsConversationsNewestFirstWithParticipantsAndPages) {
  start();
  // A count of 100 exceeds the 6 conversations, so this is the whole listing.
  const std::vector<Entry> all = conversations(0, 100);
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Attributes& conversation = all[i].attributes;
    EXPECT_EQ(conversation.at("id").size(), 32u);
    EXPECT_EQ(conversation.at("message_count"), "8");
    EXPECT_TRUE(conversation.at("read_status") == "yes" || conversation.at("read_status") == "no");
    if (i > 0) {
      // Newest first is checked by string comparison, which holds only while every last_activity
      // shares one fixed-width format.
      EXPECT_GE(all[i - 1].attributes.at("last_activity"), conversation.at("last_activity"));
    }
    ASSERT_FALSE(all[i].children.empty());
    for (const Attributes& participant : all[i].children) {
      EXPECT_EQ(participant.at("x_bt_uci").substr(0, 5), "+1555");
      EXPECT_FALSE(participant.at("display_name").empty());
    }
  }
  // Every fourth sample conversation is a group of two.
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](const Entry& e) { return e.children.size() == 2; }),
      1);

  // Offset 2 with count 3 must give entries 2, 3 and 4 of the full listing, in the same order.
  const std::vector<Entry> page = conversations(2, 3);
  ASSERT_EQ(page.size(), 3u);
  for (std::size_t i = 0; i < page.size(); ++i) {
    EXPECT_EQ(page[i].attributes.at("id"), all[2 + i].attributes.at("id"));
  }
  // Offset 6 equals the number of conversations, so nothing remains.
  EXPECT_TRUE(conversations(6, 5).empty());

  // MaxListCount 0 asks only for the size: the body is empty and ListingSize comes back as two
  // big-endian bytes, 6 = {0x00, 0x06}.
  const auto size = client_->get("x-bt/MAP-convo-listing", std::string(),
                                 MapParameters().number(kMaxListCount, 0, 2));
  ASSERT_TRUE(size && size->succeeded()) << describe(size);
  EXPECT_TRUE(size->body.empty());
  EXPECT_EQ(findParameter(size->applicationParameters, kListingSize), (Bytes{0x00, 0x06}));
}

TEST_F(MessageServerTest, ListsAConversationsMessagesWithTheRequestedAttributes) {
  start();
  // The newest conversation's id, taken from a one-item page.
  const std::string conversation = conversations(0, 1).at(0).attributes.at("id");
  // The mask's effect is checked through the exact attribute set below, with handle always
  // included.
  const auto listing = [&](std::uint16_t offset, std::uint16_t count) {
    return messages("", MapParameters()
                            .number(kStartOffset, offset, 2)
                            .number(kMaxListCount, count, 2)
                            .text(kConversationId, conversation)
                            .number(kParameterMask, 0x0000300B, 4));
  };
  const std::vector<Entry> all = listing(0, 100);
  // 8 messages per conversation in the seeded sample.
  ASSERT_EQ(all.size(), 8u);
  // The library's tag for the filter selects the same messages.
  const std::vector<Entry> byLibraryTag =
      messages("", MapParameters().text(kFilterConversationId, conversation));
  ASSERT_EQ(byLibraryTag.size(), all.size());
  std::set<std::string> directions;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Attributes& message = all[i].attributes;
    EXPECT_EQ(keysOf(message), (std::set<std::string>{"handle", "subject", "datetime",
                                                      "sender_addressing", "read", "sent"}));
    // Handles are 16 characters under the default profile; the ios profile test expects decimal
    // ones.
    EXPECT_EQ(message.at("handle").size(), 16u);
    directions.insert(message.at("sent"));
    if (i > 0) {
      EXPECT_GE(all[i - 1].attributes.at("datetime"), message.at("datetime"));
    }
  }
  // The conversation's messages from both folders: received ones and the phone's own.
  EXPECT_EQ(directions, (std::set<std::string>{"yes", "no"}));

  // Offset 3 with count 2 selects all[3] and all[4].
  const std::vector<Entry> window = listing(3, 2);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0].attributes.at("handle"), all[3].attributes.at("handle"));
  EXPECT_EQ(window[1].attributes.at("handle"), all[4].attributes.at("handle"));

  // Another conversation's filter gives none of these.
  const std::string other = conversations(1, 1).at(0).attributes.at("id");
  // Each handle of the other conversation is compared against all eight of this one's.
  for (const Entry& entry : messages("", MapParameters().text(kConversationId, other))) {
    for (const Entry& mine : all) {
      EXPECT_NE(entry.attributes.at("handle"), mine.attributes.at("handle"));
    }
  }
}

TEST_F(MessageServerTest, ListsAFolderWithEveryAttributeWhenNoMaskIsGiven) {
  start();
  // No mask, so the full attribute set appears, including direction, type and
  // recipient_addressing. The recipient of every received message is the phone's own number.
  const std::vector<Entry> inbox = messages("inbox", MapParameters());
  ASSERT_FALSE(inbox.empty());
  for (const Entry& entry : inbox) {
    EXPECT_EQ(entry.attributes.at("sent"), "no");
    EXPECT_EQ(entry.attributes.at("direction"), "incoming");
    EXPECT_EQ(entry.attributes.at("type"), "SMS_GSM");
    EXPECT_EQ(entry.attributes.at("recipient_addressing"), "+15550100000");
  }
  const std::vector<Entry> sent = messages("sent", MapParameters());
  // Every one of the 48 sample messages (6 conversations of 8) lies in inbox or sent, and none in
  // outbox.
  EXPECT_EQ(inbox.size() + sent.size(), 6u * 8u);
  EXPECT_TRUE(messages("outbox", MapParameters()).empty());
  // A listing of a folder that does not exist is refused with the same code as a SETPATH into it.
  const auto missing =
      client_->get("x-bt/MAP-msg-listing", std::string("archive"), MapParameters());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code & 0x7F, 0x44) << describe(missing);
}

TEST_F(MessageServerTest, GetsAMessageAsBMessageAndMarksItRead) {
  start();
  const std::vector<Entry> inbox = messages("inbox", MapParameters());
  // An unread message is needed so the fetch can be seen to flip read to yes.
  const auto unread = std::find_if(inbox.begin(), inbox.end(),
                                   [](const Entry& e) { return e.attributes.at("read") == "no"; });
  ASSERT_NE(unread, inbox.end()) << "the sample has unread messages";
  const std::string handle = unread->attributes.at("handle");
  const auto answer = getMessage(handle);
  ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
  const std::string bMessage = bodyText(*answer);
  // rfind with position 0 is a starts-with test: only a match at offset 0 returns 0.
  EXPECT_EQ(bMessage.rfind("BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\n"
                           "FOLDER:telecom/msg/inbox\r\nBEGIN:VCARD\r\n",
                           0),
            0u)
      << bMessage;
  EXPECT_NE(bMessage.find("TEL:" + unread->attributes.at("sender_addressing") + "\r\n"),
            std::string::npos);
  // The envelope names the phone's own number as the recipient.
  EXPECT_NE(bMessage.find("BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nTEL:+15550100000\r\n"),
            std::string::npos)
      << bMessage;
  const std::size_t begin = bMessage.find("BEGIN:MSG\r\n");
  const std::size_t end = bMessage.rfind("\r\nEND:MSG\r\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // 11 is the length of "BEGIN:MSG\r\n", and end points at the CRLF before END:MSG, so the
  // substring is just the message text. LENGTH is then the text size plus 22 for the two 11-byte
  // markers: a 5-byte text gives LENGTH:27.
  const std::string text = bMessage.substr(begin + 11, end - begin - 11);
  EXPECT_EQ(text.substr(0, unread->attributes.at("subject").size()),
            unread->attributes.at("subject"));
  // LENGTH counts BEGIN:MSG through END:MSG with their line ends.
  EXPECT_NE(bMessage.find("LENGTH:" + std::to_string(text.size() + 22) + "\r\n"),
            std::string::npos);

  // Fetching must have marked the message read, seen in a fresh listing.
  for (const Entry& entry : messages("inbox", MapParameters())) {
    if (entry.attributes.at("handle") == handle) {
      EXPECT_EQ(entry.attributes.at("read"), "yes");
    }
  }

  // Without Charset the fetch is refused. An unknown handle of the same format is refused with the
  // same code as a missing folder.
  const auto noCharset =
      client_->get("x-bt/message", handle, MapParameters().number(kAttachment, 0, 1));
  ASSERT_TRUE(noCharset);
  EXPECT_EQ(noCharset->code & 0x7F, 0x40) << describe(noCharset);
  const auto unknown = getMessage("FFFFFFFFFFFFFFF0");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code & 0x7F, 0x44) << describe(unknown);
}

// Builds a minimal pushable bMessage: one VCARD per recipient inside BENV, an empty FOLDER, and
// LENGTH worked out as in the fetched form, the text's byte count plus 22. With text "x", LENGTH
// is 23. text.size() counts UTF-8 bytes, so a four-byte emoji adds 4.
std::string bMessageFor(const std::vector<std::string>& numbers, const std::string& text,
                        const std::string& type = "SMS_GSM") {
  std::string out = "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:" + type +
                    "\r\nFOLDER:\r\nBEGIN:BENV\r\n";
  for (const auto& number : numbers) {
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:\r\nTEL:" + number + "\r\nEND:VCARD\r\n";
  }
  out += "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:" + std::to_string(text.size() + 22) +
         "\r\nBEGIN:MSG\r\n" + text + "\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
  return out;
}

// Charset 1, Transparent 0 and Retry 1 are the set every accepted push in these tests carries.
MapParameters pushParameters() {
  return MapParameters().number(kCharset, 1, 1).number(kTransparent, 0, 1).number(kRetry, 1, 1);
}

TEST_F(MessageServerTest, PushToOutboxAnswersTheHandleThenSendsSentAndDelivered) {
  start();
  registerNotifications();
  // A four-byte UTF-8 character and an inner CRLF check that LENGTH is taken in bytes and that the
  // text is not cut at its own line end.
  const std::string text = "Running late \xF0\x9F\x98\x80\r\nsee you at 8";
  const auto answer = client_->put("x-bt/message", std::string("outbox"), pushParameters(),
                                   bMessageFor({"+15557770001", "+15557770002"}, text, "MMS"));
  ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
  // The phone answers the PUT with the new handle in a Name header.
  const std::string handle = nameText(*answer);
  EXPECT_EQ(handle.size(), 16u);

  // The phone's own log line joins recipients with commas; the listing below uses semicolons.
  const PhoneLine pushed = phone_->waitFor("pushed");
  EXPECT_EQ(pushed["handle"], handle);
  EXPECT_EQ(pushed["type"], "MMS");
  EXPECT_EQ(pushed["recipients"], "+15557770001,+15557770002");
  EXPECT_EQ(pushed["text"], text);

  // Sending and then delivery, in that order, both for the pushed handle.
  const std::vector<Attributes> events = notifications_.events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("type"), "SendingSuccess");
  EXPECT_EQ(events[0].at("handle"), handle);
  EXPECT_EQ(events[0].at("folder"), "telecom/msg/outbox");
  EXPECT_EQ(events[1].at("type"), "DeliverySuccess");
  EXPECT_EQ(events[1].at("handle"), handle);
  EXPECT_EQ(events[1].at("msg_type"), "MMS");

  // Sent now, in a conversation with both recipients.
  const std::vector<Entry> sent = messages("sent", MapParameters());
  const auto found = std::find_if(sent.begin(), sent.end(), [&](const Entry& e) {
    return e.attributes.at("handle") == handle;
  });
  ASSERT_NE(found, sent.end());
  EXPECT_EQ(found->attributes.at("recipient_addressing"), "+15557770001;+15557770002");
  EXPECT_EQ(found->attributes.at("sent"), "yes");
}

TEST_F(MessageServerTest, RefusesPushesItCannotTake) {
  start();
  // Each case differs from an accepted push in one way and names the code the phone must answer
  // with.
  const struct {
    const char* label;
    std::optional<std::string> name;
    MapParameters parameters;
    std::string body;
    std::uint8_t code;
  } cases[] = {
      {"to the inbox", std::string("inbox"), pushParameters(), bMessageFor({"+1555"}, "x"), 0x43},
      {"without Charset", std::string("outbox"), MapParameters(), bMessageFor({"+1555"}, "x"),
       0x40},
      {"native charset", std::string("outbox"), MapParameters().number(kCharset, 0, 1),
       bMessageFor({"+1555"}, "x"), 0x46},
      {"no recipient", std::string("outbox"), pushParameters(), bMessageFor({}, "x"), 0x40},
      {"no END:MSG", std::string("outbox"), pushParameters(),
       "BEGIN:BMSG\r\nVERSION:1.0\r\nTYPE:SMS_GSM\r\nBEGIN:BENV\r\nBEGIN:MSG\r\nx", 0x40},
  };
  for (const auto& c : cases) {
    const auto answer = client_->put("x-bt/message", c.name, c.parameters, c.body);
    ASSERT_TRUE(answer) << c.label;
    EXPECT_EQ(answer->code & 0x7F, c.code) << c.label << ": " << describe(answer);
  }
  // None of the refused pushes may reach the phone's log as pushed.
  EXPECT_FALSE(phone_->seen("pushed")) << phone_->transcript();
}

TEST_F(MessageServerTest, SetsReadAndDeletedStatus) {
  start();
  // The first inbox message. The later undelete expects it read, which the second setStatus call
  // ensures.
  const std::string handle = messages("inbox", MapParameters()).at(0).attributes.at("handle");
  // Indicator 0 is logged by the phone as read and 1 as deleted; value 1 sets and 0 clears. The
  // helper returns the phone's next status line.
  const auto setStatus = [&](std::uint8_t indicator, std::uint8_t value) {
    const auto answer = client_->put(
        "x-bt/messageStatus", handle,
        MapParameters().number(kStatusIndicator, indicator, 1).number(kStatusValue, value, 1), "0");
    EXPECT_TRUE(answer && answer->succeeded()) << describe(answer);
    return phone_->waitFor("status");
  };
  const auto readOf = [&] {
    for (const Entry& entry : messages("inbox", MapParameters())) {
      if (entry.attributes.at("handle") == handle) {
        return entry.attributes.at("read");
      }
    }
    return std::string("(not in the inbox)");
  };

  PhoneLine status = setStatus(0, 0);
  EXPECT_EQ(status["indicator"], "read");
  EXPECT_EQ(status["value"], "0");
  EXPECT_EQ(readOf(), "no");
  setStatus(0, 1);
  EXPECT_EQ(readOf(), "yes");

  // Deleting moves the message to the deleted folder, which held nothing before, so it is the only
  // entry there.
  status = setStatus(1, 1);
  EXPECT_EQ(status["indicator"], "deleted");
  EXPECT_EQ(status["folder"], "deleted");
  EXPECT_EQ(readOf(), "(not in the inbox)");
  const std::vector<Entry> deleted = messages("deleted", MapParameters());
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].attributes.at("handle"), handle);
  // Clearing deleted puts it back in the inbox with the read flag set earlier.
  setStatus(1, 0);
  EXPECT_EQ(readOf(), "yes");

  const auto unknown =
      client_->put("x-bt/messageStatus", std::string("FFFFFFFFFFFFFFF0"),
                   MapParameters().number(kStatusIndicator, 0, 1).number(kStatusValue, 1, 1), "0");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code & 0x7F, 0x44);
  // A status value other than 0 or 1 is refused; 2 is tried here.
  const auto badValue =
      client_->put("x-bt/messageStatus", handle,
                   MapParameters().number(kStatusIndicator, 0, 1).number(kStatusValue, 2, 1), "0");
  ASSERT_TRUE(badValue);
  EXPECT_EQ(badValue->code & 0x7F, 0x40);
}

TEST_F(MessageServerTest, ControlEventsReachTheRegisteredClientAsReports) {
  start();
  // Before registration nothing can be sent.
  const PhoneLine early = phone_->command("event new-message from=+15550009999 text=early");
  ASSERT_EQ(early.kind, "ok");
  EXPECT_EQ(phone_->waitFor("event-dropped")["why"], "not-registered");

  registerNotifications();
  const PhoneLine incoming =
      phone_->command("event new-message from=+15550009999 text=hello%20you");
  ASSERT_EQ(incoming.kind, "ok");
  // The handle the phone gave the injected message. The commands that follow act on it in order:
  // read, shift to sent, delete, then a raw report.
  const std::string handle = incoming["handle"];
  ASSERT_EQ(phone_->command("event read handle=" + handle).kind, "ok");
  ASSERT_EQ(phone_->command("event shift handle=" + handle + " to=sent").kind, "ok");
  ASSERT_EQ(phone_->command("event delete handle=" + handle).kind, "ok");
  ASSERT_EQ(phone_
                ->command("event report type=SendingFailure handle=" + handle +
                          " folder=telecom/msg/outbox")
                .kind,
            "ok");

  // Five events in the order the commands ran; the shift and the delete name the folders before
  // and after.
  const std::vector<Attributes> events = notifications_.events(5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].at("type"), "NewMessage");
  EXPECT_EQ(events[0].at("handle"), handle);
  EXPECT_EQ(events[0].at("folder"), "telecom/msg/inbox");
  EXPECT_EQ(events[0].at("conversation_id"), incoming["conversation"]);
  EXPECT_EQ(events[1].at("type"), "ReadStatusChanged");
  EXPECT_EQ(events[2].at("type"), "MessageShift");
  EXPECT_EQ(events[2].at("folder"), "telecom/msg/sent");
  EXPECT_EQ(events[2].at("old_folder"), "telecom/msg/inbox");
  EXPECT_EQ(events[3].at("type"), "MessageDeleted");
  EXPECT_EQ(events[3].at("old_folder"), "telecom/msg/sent");
  EXPECT_EQ(events[4].at("type"), "SendingFailure");

  // The new message is fetchable, with its text.
  const auto answer = getMessage(handle);
  ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
  EXPECT_NE(bodyText(*answer).find("BEGIN:MSG\r\nhello you\r\nEND:MSG\r\n"), std::string::npos);
}

TEST(MessageServerFreeMnsPort, NamesAPortThePcCanListenOn) {
  // With --mns free the phone picks a port itself and names it in its peer map entry.
  PhoneProcess phone({"--mns", "free"});
  const std::string entry = phone.peerMapEntry();
  const std::size_t at = entry.find(" mns=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << entry;
  const auto port = static_cast<std::uint16_t>(std::stoul(entry.substr(at + 15)));
  ASSERT_NE(port, 0) << entry;
  // The PC listens only now, on the port the phone named, before registration makes the phone
  // connect.
  NotificationListener pc(port);

  MapTestClient client(phone.mapEndpoint());
  const auto connected = client.connect();
  ASSERT_TRUE(connected && connected->succeeded()) << describe(connected);
  const auto on = client.put("x-bt/MAP-NotificationRegistration", std::string(),
                             MapParameters().number(kNotificationStatus, 1, 1), "0");
  ASSERT_TRUE(on && on->succeeded()) << describe(on);
  ASSERT_EQ(phone.waitFor("mns")["event"], "connected") << phone.transcript();
  const PhoneLine incoming = phone.command("event new-message from=+15550009999 text=hi");
  const std::vector<Attributes> events = pc.events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("handle"), incoming["handle"]);
}

TEST(MessageServerMnsLink, CallsThePcAgainAfterItDroppedTheLink) {
  // Held by pointer so the test can destroy this listener while the phone is connected to it.
  auto first = std::make_unique<NotificationListener>();
  const std::string endpoint = first->endpoint();
  PhoneProcess phone({"--mns", endpoint});
  MapTestClient client(phone.mapEndpoint());
  const auto connected = client.connect();
  ASSERT_TRUE(connected && connected->succeeded()) << describe(connected);
  const auto on = client.put("x-bt/MAP-NotificationRegistration", std::string(),
                             MapParameters().number(kNotificationStatus, 1, 1), "0");
  ASSERT_TRUE(on && on->succeeded()) << describe(on);
  ASSERT_EQ(phone.waitFor("mns")["event"], "connected") << phone.transcript();

  // The PC's server goes away with the link; a new one listens elsewhere (the old one's port
  // may not be had again at once).
  first.reset();
  // A fresh listener on a system-chosen port, and the mns command points the phone at it.
  NotificationListener second;
  ASSERT_EQ(phone.command("mns " + second.endpoint()).kind, "ok");
  // This event makes the phone call the PC again, now at the second listener.
  const PhoneLine incoming = phone.command("event new-message from=+15550009999 text=again");
  const std::vector<Attributes> events = second.events(1);
  ASSERT_EQ(events.size(), 1u) << phone.transcript();
  EXPECT_EQ(events[0].at("handle"), incoming["handle"]);
  // The phone's log still records why the first link ended.
  EXPECT_EQ(phone.waitFor("mns")["why"], "closed-by-pc");
}

TEST_F(MessageServerTest, UnregisteringDisconnectsTheNotificationClient) {
  start();
  registerNotifications();
  // NotificationStatus 0 turns notifications off; the phone must close its notification client and
  // drop later events.
  const auto off = client_->put("x-bt/MAP-NotificationRegistration", std::string(),
                                MapParameters().number(kNotificationStatus, 0, 1), "0");
  ASSERT_TRUE(off && off->succeeded()) << describe(off);
  EXPECT_EQ(phone_->waitFor("mns")["event"], "disconnected");
  ASSERT_EQ(phone_->command("event new-message from=+15550009999 text=late").kind, "ok");
  EXPECT_EQ(phone_->waitFor("event-dropped")["why"], "not-registered");
}

TEST_F(MessageServerTest, ServesListingsAndPushesOfManyPackets) {
  // One conversation of 1,000 messages: its listing and a long push cross many OBEX packets.
  phone_ = std::make_unique<PhoneProcess>(
      std::vector<std::string>{"--conversations", "1", "--messages", "1000"});
  // start() is not used: the phone runs with one conversation of 1,000 messages and no --mns, so
  // notifications_ plays no part.
  client_ = std::make_unique<MapTestClient>(phone_->mapEndpoint());
  const auto connected = client_->connect();
  ASSERT_TRUE(connected && connected->succeeded()) << describe(connected);
  client_->enterMessages();
  const std::string conversation = conversations(0, 1).at(0).attributes.at("id");
  const std::vector<Entry> all = messages(
      "", MapParameters().text(kConversationId, conversation).number(kMaxListCount, 1000, 2));
  EXPECT_EQ(all.size(), 1000u);
  std::set<std::string> handles;
  for (const Entry& entry : all) {
    handles.insert(entry.attributes.at("handle"));
  }
  // The 1,000 entries must all have distinct handles.
  EXPECT_EQ(handles.size(), 1000u);

  // A 100,000-byte text, so LENGTH is 100022 and the push spans many packets.
  const std::string text(100000, 'x');
  const auto answer = client_->put("x-bt/message", std::string("outbox"), pushParameters(),
                                   bMessageFor({"+15557770001"}, text));
  ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
  EXPECT_EQ(phone_->waitFor("pushed")["text"], text);
}

TEST_F(MessageServerTest, ConversationsOneByOneProfileRefusesLargerPages) {
  start({"--profile", "convo-one-by-one"});
  const auto whole =
      client_->get("x-bt/MAP-convo-listing", std::string(),
                   MapParameters().number(kStartOffset, 0, 2).number(kMaxListCount, 10, 2));
  ASSERT_TRUE(whole);
  // The full response code is compared here, without masking the final bit.
  EXPECT_EQ(whole->code, 0xC0) << describe(whole);
  std::set<std::string> ids;
  // Offsets 0 to 6 with count 1 give six pages of one conversation each and a seventh that is
  // empty, so the set must collect all six ids.
  for (std::uint16_t offset = 0; offset < 7; ++offset) {
    for (const Entry& entry : conversations(offset, 1)) {
      ids.insert(entry.attributes.at("id"));
    }
  }
  EXPECT_EQ(ids.size(), 6u);
}

TEST_F(MessageServerTest, Map0101ProfileHasNoConversationListing) {
  start({"--profile", "map-0101"});
  const auto answer = client_->get("x-bt/MAP-convo-listing", std::string(),
                                   MapParameters().number(kMaxListCount, 1, 2));
  ASSERT_TRUE(answer);
  // This profile refuses the conversation listing, while plain message listings still work.
  EXPECT_EQ(answer->code, 0xC0) << describe(answer);
  EXPECT_FALSE(messages("inbox", MapParameters()).empty());
}

TEST_F(MessageServerTest, IosProfileGivesDecimalHandlesThatCanJump) {
  start({"--profile", "ios"});
  for (const Entry& entry : messages("inbox", MapParameters())) {
    const std::string& handle = entry.attributes.at("handle");
    // Handles must be all digits with no leading zero.
    EXPECT_EQ(handle.find_first_not_of("0123456789"), std::string::npos) << handle;
    EXPECT_NE(handle[0], '0') << handle;
  }
  const PhoneLine jumped =
      phone_->command("event new-message from=+15550009999 text=far handle=4000000000");
  EXPECT_EQ(jumped["handle"], "4000000000");
  EXPECT_EQ(phone_->command("event new-message from=+15550009999 text=next")["handle"],
            "4000000001");
  const auto answer = getMessage("4000000000");
  ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
  // The jumped handle can be fetched like any other.
  EXPECT_NE(bodyText(*answer).find("\r\nfar\r\n"), std::string::npos);
}

TEST_F(MessageServerTest, TheSameSeedGivesTheSamePhone) {
  start();
  const auto first = client_->get("x-bt/MAP-convo-listing", std::string(), MapParameters());
  // Two more phones with no --mns: the twin shares seed 7 and the sample size with the fixture's
  // phone, and the other differs only in seed.
  PhoneProcess twin({"--seed", "7", "--conversations", "6", "--messages", "8"});
  PhoneProcess other({"--seed", "8", "--conversations", "6", "--messages", "8"});
  const auto listingOf = [](PhoneProcess& phone) {
    MapTestClient client(phone.mapEndpoint());
    const auto connected = client.connect();
    EXPECT_TRUE(connected && connected->succeeded());
    client.enterMessages();
    const auto answer = client.get("x-bt/MAP-convo-listing", std::string(), MapParameters());
    // An empty string stands for a missing answer and differs from any real listing.
    return answer ? bodyText(*answer) : std::string();
  };
  ASSERT_TRUE(first && first->succeeded());
  // The same seed must give a byte-for-byte equal listing, and seed 8 a different one.
  EXPECT_EQ(listingOf(twin), bodyText(*first));
  EXPECT_NE(listingOf(other), bodyText(*first));
}

}  // namespace
}  // namespace veltramonic::testing
