/*
 * Checks the MAP listing parsers: SmsParser::parseConvoListXml for conversation listings,
 * parseMessageListingXml for message listings and parseEventReportXml for event reports, plus the
 * mapEventTypeFromText and mapFolderKind classifiers. Each parser returns an error code that is
 * false on success and appends its results to the caller's vector. On SmsErrors::ParseError it
 * leaves that vector as it found it. parseConversations and convoListing wrap a conversation
 * snippet in a full listing and assert that it parses, so most tests state only the elements they
 * vary.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/bt/map/map_listings.h"
#include "core/bt/map/sms_parser.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own with an empty log folder of its own. The documents
// are written the way phones send them.

namespace veltramonic {
namespace {

using Conversations = std::vector<boost::shared_ptr<SmsConversation>>;
using WStrings = std::vector<std::wstring>;

// Starts from an empty vector and puts the XML in the failure message, so a case that fails to
// parse shows its input.
Conversations parseConversations(const std::string& xml) {
  Conversations conversations;
  EXPECT_FALSE(SmsParser::parseConvoListXml(xml, conversations)) << xml;
  return conversations;
}

// Supplies the XML declaration and the MAP-convo-listing root, which the parser requires: a
// document with another root is a parse error.
std::string convoListing(const std::string& conversations) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAP-convo-listing version=\"1.0\">\n" +
         conversations + "</MAP-convo-listing>\n";
}

// An Android phone's listing: hex ids, a group conversation, a WAP push entry and an empty
// conversation among ordinary ones.
const char kAndroidConversations[] = R"(
  <conversation id="00000000000000000000000000000007" name="Ann" last_activity="20240305T101500"
      read_status="no" version_counter="3" summary="See you at 5 &amp; bring it" message_count="12">
    <participant uci="tel:+15550100" display_name="Ann Lee" chat_state="3" x_bt_uci="+15550100"/>
  </conversation>
  <conversation id="0000000000000000000000000000001A" last_activity="20240304T090000Z"
      read_status="yes" summary="Caf&#xE9; ok" message_count="2">
    <participant display_name="Bob" x_bt_uci="+15550101"/>
    <participant x_bt_uci="+15550102"/>
    <participant display_name="D&#xE9;sir&#xE9;e" x_bt_uci="+15550103"/>
  </conversation>
  <conversation id="0000000000000000000000000000001B" message_count="1" summary="ad">
    <participant display_name="Operator" x_bt_uci="WAPPUSH_SI"/>
  </conversation>
  <conversation id="0000000000000000000000000000001C" message_count="0" summary="gone">
    <participant x_bt_uci="+15550104"/>
  </conversation>
)";

TEST(ConvoListing, AndroidListingWithGroupsWapPushAndEmptyConversations) {
  const Conversations conversations = parseConversations(convoListing(kAndroidConversations));
  // Four conversations go in and two come out. The WAP push one and the one with message_count 0
  // are dropped, and the rest keep their listing order.
  ASSERT_EQ(conversations.size(), 2u);

  const SmsConversation& ann = *conversations[0];
  EXPECT_EQ(ann.id, "00000000000000000000000000000007");
  EXPECT_EQ(ann.btUci, L"+15550100");
  // The display name comes from the participant, not from the conversation's own name attribute.
  EXPECT_EQ(ann.displayName, L"Ann Lee");
  EXPECT_EQ(ann.lastActivity, L"20240305T101500");
  EXPECT_EQ(ann.readStatus, "no");
  EXPECT_EQ(ann.summary, L"See you at 5 & bring it");
  EXPECT_EQ(ann.groupNumbers, WStrings{L"+15550100"});

  const SmsConversation& group = *conversations[1];
  // A group's numbers are joined with commas and no spaces, in participant order.
  EXPECT_EQ(group.btUci, L"+15550101,+15550102,+15550103");
  // A participant without a name keeps its place, so names and numbers stay in step.
  EXPECT_EQ(group.groupNames, (WStrings{L"Bob", L"", L"D\u00e9sir\u00e9e"}));
  // Joined the same way, so the nameless middle participant leaves two adjacent commas.
  EXPECT_EQ(group.displayName, L"Bob,,D\u00e9sir\u00e9e");
  EXPECT_EQ(group.summary, L"Caf\u00e9 ok");
  EXPECT_EQ(group.lastActivity, L"20240304T090000Z");
  EXPECT_TRUE(group.mmsTypeItems.empty());
}

// The table shows that only a message_count that reads wholly as a number equal to zero drops a
// conversation, so "0x" and "many" keep it. A WAP push participant is matched in either spelling
// and inside a longer value, but with case.
TEST(ConvoListing, WapPushSpellingsAndMessageCounts) {
  struct Case {
    std::string attributes;
    std::string uci;
    bool kept;
  };
  const Case cases[] = {
      {"message_count=\"0\"", "+1", false},
      {"message_count=\"00\"", "+1", false},
      {"message_count=\"1\"", "+1", true},
      {"message_count=\"many\"", "+1", true},  // not a number: ignored
      {"message_count=\"0x\"", "+1", true},
      {"", "+1", true},
      {"", "WAPPUSH_SI", false},
      {"", "WAP_PUSH_SI", false},
      {"", "operator WAP_PUSH_SI 2", false},
      {"", "wappush_si", true},  // compared as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes + " " + c.uci);
    const Conversations conversations = parseConversations(
        convoListing("<conversation id=\"1\" " + c.attributes + "><participant x_bt_uci=\"" +
                     c.uci + "\"/></conversation>"));
    EXPECT_EQ(conversations.size(), c.kept ? 1u : 0u);
  }
  // A WAP push participant anywhere in a group drops the whole conversation.
  EXPECT_TRUE(
      parseConversations(convoListing("<conversation id=\"1\"><participant x_bt_uci=\"+1\"/>"
                                      "<participant x_bt_uci=\"WAPPUSH_SI\"/>"
                                      "</conversation>"))
          .empty());
}

// The cases show that an incomplete or invalid sequence at the very end is replaced by three dots,
// and so is a U+FFFD the phone wrote there. An invalid byte earlier becomes U+FFFD, and the rest
// of the text is left as decoded.
TEST(ConvoListing, SummaryCutInsideACharacterEndsInDots) {
  struct Case {
    std::string summary;
    std::wstring shown;
  };
  const Case cases[] = {
      {"Caf\xC3", L"Caf..."},          // two-byte character cut after one
      {"ok \xF0\x9F\x98", L"ok ..."},  // emoji cut after three of four
      {"ok \xE2\x82", L"ok ..."},
      {"ok \xF0\x9F\x98\x80", L"ok \U0001F600"},  // complete: unchanged
      {"bad \xFF", L"bad ..."},                   // a bad last byte
      {"own \xEF\xBF\xBD", L"own ..."},           // the phone's own U+FFFD at the end
      {"\xFF mid", L"\uFFFD mid"},                // only the end is rewritten
      {"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    const Conversations conversations =
        parseConversations(convoListing("<conversation id=\"1\" summary=\"" + c.summary +
                                        "\"><participant x_bt_uci=\"+1\"/></conversation>"));
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0]->summary, c.shown);
  }
}

// A non-empty read_status is kept verbatim. Otherwise the older readstatus is mapped, "unread" to
// "no" and "read" to "yes" in any case, and any other value is passed through, as "partly" shows.
// A conversation with no participants is still kept.
TEST(ConvoListing, ReadStatusFallsBackToTheOlderAttribute) {
  struct Case {
    std::string attributes;
    std::string readStatus;
  };
  const Case cases[] = {
      {"read_status=\"no\"", "no"},
      {"read_status=\"YES\" readstatus=\"unread\"", "YES"},  // kept as written
      {"readstatus=\"UNREAD\"", "no"},
      {"readstatus=\"unread\"", "no"},
      {"readstatus=\"Read\"", "yes"},
      {"read_status=\"\" readstatus=\"READ\"", "yes"},
      {"readstatus=\"partly\"", "partly"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    const Conversations conversations =
        parseConversations(convoListing("<conversation id=\"1\" " + c.attributes + "/>"));
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0]->readStatus, c.readStatus);
    EXPECT_EQ(conversations[0]->btUci, L"");  // no participants
  }
}

// Decimal ids are kept as the text they are. The local-digit time stamp is expected back in ASCII
// digits, and a participant that is an e-mail address is kept as it stands.
TEST(ConvoListing, IosListingWithDecimalIdsAndLocalDigits) {
  // Arabic-Indic digits in the time stamp, as a phone set to such a locale writes it.
  const Conversations conversations = parseConversations(convoListing(
      "<conversation id=\"1234\" last_activity=\"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4\xD9\xA0\xD9\xA3"
      "\xD9\xA0\xD9\xA5T\xD9\xA1\xD9\xA0\xD9\xA1\xD9\xA5\xD9\xA0\xD9\xA0\" read_status=\"yes\">"
      "<participant x_bt_uci=\"+15550100\" display_name=\"Ann\"/></conversation>"
      "<conversation id=\"1235\"><participant x_bt_uci=\"ann@example.com\"/></conversation>"));
  ASSERT_EQ(conversations.size(), 2u);
  EXPECT_EQ(conversations[0]->id, "1234");
  EXPECT_EQ(conversations[0]->lastActivity, L"20240305T101500");
  EXPECT_EQ(conversations[1]->btUci, L"ann@example.com");
}

TEST(ConvoListing, MalformedListingIsAParseErrorAndAppendsNothing) {
  set_log_level(kLogTrace);
  // Private logging is enabled so the input text may appear in the log, which the last search
  // expects.
  set_log_enable_private(true);
  // Covers a truncated document, empty input, a wrong root and text that is not XML.
  for (const std::string xml :
       {"<MAP-convo-listing><conversation id=\"1\">", "", "<other-root/>", "not xml at all"}) {
    SCOPED_TRACE(xml);
    // The vector holds one conversation beforehand, so appending anything or clearing it would
    // both change the size checked below.
    Conversations conversations{boost::make_shared<SmsConversation>()};
    EXPECT_EQ(SmsParser::parseConvoListXml(xml, conversations),
              SmsErrors::code(SmsErrors::ParseError));
    EXPECT_EQ(conversations.size(), 1u);
  }
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("parseConvoListXml() error "), std::string::npos) << log;
  EXPECT_NE(log.find("parsing xml: not xml at all"), std::string::npos) << log;
}

TEST(ConvoListing, ParsedListingIsAppendedAndLogged) {
  set_log_level(kLogTrace);
  Conversations conversations{boost::make_shared<SmsConversation>()};
  // A successful parse appends after the conversation already in the vector rather than replacing
  // it, and logs its success.
  ASSERT_FALSE(SmsParser::parseConvoListXml(
      convoListing("<conversation id=\"9\"><participant x_bt_uci=\"+1\"/></conversation>"),
      conversations));
  ASSERT_EQ(conversations.size(), 2u);
  EXPECT_EQ(conversations[1]->id, "9");
  EXPECT_NE(testing::libraryLog().find("parseConvoListXml() succeeded"), std::string::npos);
}

// Message listings follow the same append rules. The first listing's entries show receiverNumber
// taken from sender_addressing and sent copied with its case.
TEST(MessageListing, AndroidAndIosListings) {
  const std::string android = R"(<?xml version="1.0" encoding="utf-8" standalone="yes" ?>
<MAP-msg-listing version="1.0">
<msg handle="0400000000000A3F" subject="Hello" datetime="20240305T101500" sender_name="Ann"
 sender_addressing="+15550100" recipient_addressing="" type="SMS_GSM" size="5" text="yes"
 reception_status="complete" attachment_size="0" priority="no" read="no" sent="no" protected="no"/>
<msg handle="0400000000000A40" subject="Re" datetime="20240305T101600" sender_addressing=""
 type="SMS_GSM" read="yes" sent="YES"/>
</MAP-msg-listing>)";
  std::vector<MessageListingEntry> entries;
  ASSERT_FALSE(parseMessageListingXml(android, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].handle, "0400000000000A3F");
  EXPECT_EQ(entries[0].receiverNumber, L"+15550100");  // sender_addressing, where it always went
  EXPECT_EQ(entries[0].dateTime, L"20240305T101500");
  EXPECT_EQ(entries[0].sent, "no");
  EXPECT_EQ(entries[1].sent, "YES");

  // This entry shows a time stamp with a zone offset kept as written and a missing sent attribute
  // left empty. A trailing invalid byte in sender_addressing becomes U+FFFD, without the dots used
  // for conversation summaries.
  const std::string ios =
      "<MAP-msg-listing version=\"1.0\"><msg handle=\"1234\" "
      "datetime=\"20240305T101500+0100\" sender_addressing=\"Ann \xC3\"/>"
      "</MAP-msg-listing>";
  ASSERT_FALSE(parseMessageListingXml(ios, entries));
  ASSERT_EQ(entries.size(), 3u);  // appended
  EXPECT_EQ(entries[2].handle, "1234");
  EXPECT_EQ(entries[2].receiverNumber, L"Ann \uFFFD");
  EXPECT_EQ(entries[2].sent, "");  // absent
  EXPECT_EQ(entries[2].dateTime, L"20240305T101500+0100");

  // Neither a conversation listing nor a truncated message listing is accepted, and neither adds
  // entries.
  EXPECT_EQ(parseMessageListingXml("<MAP-convo-listing/>", entries),
            SmsErrors::code(SmsErrors::ParseError));
  EXPECT_EQ(parseMessageListingXml("<MAP-msg-listing><msg", entries),
            SmsErrors::code(SmsErrors::ParseError));
  EXPECT_EQ(entries.size(), 3u);
}

// Every event element becomes one MapEvent in document order. The type is matched without case,
// and the folder is kept as sent and classified separately with mapFolderKind. Attributes an event
// lacks stay empty, and an unknown type yields MapEventType::Unknown with its text kept in type.
TEST(EventReport, SeveralEventsInOneReport) {
  const std::string report = R"(<?xml version="1.0" encoding="UTF-8"?>
<MAP-event-report version="1.1">
  <event type="NewMessage" handle="0400000000000A41" folder="TELECOM/MSG/INBOX" msg_type="SMS_GSM"
      datetime="20240305T101700" sender_name="Ann" priority="no"/>
  <event type="MessageShift" handle="0400000000000A42" folder="telecom/msg/sent"
      old_folder="telecom/msg/outbox" msg_type="SMS_GSM"/>
  <event type="readstatuschanged" handle="0400000000000A41" folder="telecom/msg/inbox"/>
  <event type="ConversationChanged" conversation_id="0000000000000000000000000000001A"/>
  <event type="SendingSuccess" handle="1" folder="telecom/msg/outbox"/>
  <event type="MemoryFull"/>
</MAP-event-report>)";
  std::vector<MapEvent> events;
  ASSERT_FALSE(parseEventReportXml(report, events));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, MapEventType::NewMessage);
  EXPECT_EQ(events[0].handle, "0400000000000A41");
  EXPECT_EQ(events[0].dateTime, L"20240305T101700");
  EXPECT_EQ(mapFolderKind(events[0].folder), MapFolderKind::Inbox);
  EXPECT_EQ(events[1].kind, MapEventType::MessageShift);
  EXPECT_EQ(mapFolderKind(events[1].folder), MapFolderKind::Sent);
  EXPECT_EQ(mapFolderKind(events[1].oldFolder), MapFolderKind::Outbox);
  EXPECT_EQ(events[2].kind, MapEventType::ReadStatusChanged);
  EXPECT_EQ(events[3].kind, MapEventType::ConversationChanged);
  EXPECT_EQ(events[3].conversationId, "0000000000000000000000000000001A");
  EXPECT_EQ(events[3].folder, "");
  EXPECT_EQ(events[4].kind, MapEventType::SendingSuccess);
  EXPECT_EQ(events[5].kind, MapEventType::Unknown);
  EXPECT_EQ(events[5].type, "MemoryFull");
}

// Type names must match whole, ignoring case, so "NewMessageX" and the empty string are Unknown.
TEST(EventReport, TypesAndFoldersAreComparedWithoutCase) {
  const std::pair<const char*, MapEventType> types[] = {
      {"NEWMESSAGE", MapEventType::NewMessage},
      {"sendingfailure", MapEventType::SendingFailure},
      {"DeliverySuccess", MapEventType::DeliverySuccess},
      {"DeliveryFailure", MapEventType::DeliveryFailure},
      {"MessageDeleted", MapEventType::MessageDeleted},
      {"NewMessageX", MapEventType::Unknown},
      {"", MapEventType::Unknown},
  };
  for (const auto& t : types) {
    EXPECT_EQ(mapEventTypeFromText(t.first), t.second) << t.first;
  }
  // The cases show a folder name recognised alone or under telecom/msg, in any case. A deeper
  // path, another folder or an empty one is Other.
  EXPECT_EQ(mapFolderKind("telecom/msg/Inbox"), MapFolderKind::Inbox);
  EXPECT_EQ(mapFolderKind("SENT"), MapFolderKind::Sent);
  EXPECT_EQ(mapFolderKind("telecom/msg/OutBox"), MapFolderKind::Outbox);
  EXPECT_EQ(mapFolderKind("telecom/msg/inbox/sub"), MapFolderKind::Other);
  EXPECT_EQ(mapFolderKind("telecom/msg/deleted"), MapFolderKind::Other);
  EXPECT_EQ(mapFolderKind(""), MapFolderKind::Other);

  // Both a truncated report and a document with another root fail and add no events.
  std::vector<MapEvent> events;
  EXPECT_EQ(parseEventReportXml("<MAP-event-report><event type=\"NewMessage\"", events),
            SmsErrors::code(SmsErrors::ParseError));
  EXPECT_EQ(parseEventReportXml("<MAP-msg-listing/>", events),
            SmsErrors::code(SmsErrors::ParseError));
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace veltramonic
