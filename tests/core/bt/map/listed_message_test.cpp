/*
 * Checks buildListedMessage, which merges a message-listing entry, a bMessage text and the
 * device's own number into one message. bmsg and entry build these inputs with fixed defaults, so
 * each test varies only the field it is about. The tests cover where each field comes from, how
 * direction and read or sent status are chosen, how TYPE maps to a message type, and which log
 * lines the fallbacks and parse failures write.
 */
#include "core/bt/map/listed_message.h"

#include <gtest/gtest.h>

#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own with an empty log folder of its own.

namespace veltramonic {
namespace {

// Builds a bMessage. An empty status drops the STATUS line and folder "-" drops FOLDER, while an
// empty folder still writes "FOLDER:" with no value. The first vCard's TEL is the originator, and
// the body holds valid UTF-8 followed by one invalid byte.
std::string bmsg(const std::string& folder, const std::string& status,
                 const std::string& type = "SMS_GSM", const std::string& originator = "+15550100") {
  std::string text = "BEGIN:BMSG\r\nVERSION:1.0\r\n";
  if (!status.empty())
    text += "STATUS:" + status + "\r\n";
  text += "TYPE:" + type + "\r\n";
  if (folder != "-")
    text += "FOLDER:" + folder + "\r\n";
  text += "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nTEL:" + originator +
          "\r\nEND:VCARD\r\nBEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nTEL:+15550199\r\n"
          "END:VCARD\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:27\r\nBEGIN:MSG\r\n"
          "Caf\xC3\xA9 \xFF\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
  return text;
}

// A listing entry with a fixed handle, number and time. The default empty sent stands for a
// listing without the sent attribute.
MessageListingEntry entry(const std::string& sent = "") {
  MessageListingEntry listed;
  listed.handle = "0400000000000A3F";
  listed.receiverNumber = L"+15550100";
  listed.dateTime = L"20240305T101500";
  listed.sent = sent;
  return listed;
}

TEST(ListedMessage, FieldsComeFromTheListingAndTheBmessage) {
  const auto message = buildListedMessage(entry(), bmsg("telecom/msg/INBOX", "UNREAD"), L"");
  EXPECT_EQ(message->handle, "0400000000000A3F");
  EXPECT_EQ(message->receiverNumber, L"+15550100");
  EXPECT_EQ(message->dateTime, L"20240305T101500");
  EXPECT_EQ(message->senderNumber, L"+15550100");
  EXPECT_EQ(message->senderName, L"Ann");
  EXPECT_EQ(message->text, L"Caf\u00e9 \uFFFD");  // bad bytes are replaced, never fatal
  EXPECT_EQ(message->type, SMS_TYPE_SMS);
  EXPECT_TRUE(message->incoming);
  EXPECT_EQ(message->status, SMS_STATUS_INCOMING_UNREAD);
}

TEST(ListedMessage, DirectionReadAndSentStates) {
  struct Case {
    const char* why;
    std::string folder;  // "-": no FOLDER line
    std::string status;
    std::string sent;
    std::wstring ownNumber;
    bool incoming;
    SmsMessageStatus expected;
  };
  // Read in order, the table shows the rules. An inbox folder means incoming, and sent or outbox
  // means outgoing, with folder and status compared without case. A yes or no sent attribute
  // overrides the folder's default. In any other folder, or with none, the originator is compared
  // with ownNumber, and the "001 555 0100" case expects that to match "+15550100" despite spacing
  // and prefix. A missing STATUS gives SMS_STATUS_UNKNOWN even in the inbox.
  const Case cases[] = {
      {"inbox unread", "telecom/msg/INBOX", "UNREAD", "", L"", true, SMS_STATUS_INCOMING_UNREAD},
      {"inbox read, any case", "TELECOM/MSG/inbox", "read", "", L"", true,
       SMS_STATUS_INCOMING_READ},
      {"inbox, status unread in lower case", "telecom/msg/inbox", "unread", "", L"", true,
       SMS_STATUS_INCOMING_UNREAD},
      {"sent folder, sent yes", "telecom/msg/SENT", "READ", "yes", L"", false,
       SMS_STATUS_OUTGOING_SENT},
      {"sent folder, sent no", "telecom/msg/SENT", "READ", "no", L"", false,
       SMS_STATUS_OUTGOING_NOT_SENT},
      {"sent folder, no attribute", "telecom/msg/sent", "READ", "", L"", false,
       SMS_STATUS_OUTGOING_SENT},
      {"outbox, no attribute", "telecom/msg/OUTBOX", "READ", "", L"", false,
       SMS_STATUS_OUTGOING_NOT_SENT},
      {"outbox, sent YES", "telecom/msg/outbox", "READ", "YES", L"", false,
       SMS_STATUS_OUTGOING_SENT},
      {"other folder, originator is the own number", "telecom/msg/draft", "READ", "",
       L"001 555 0100", false, SMS_STATUS_OUTGOING_NOT_SENT},
      {"other folder, someone else", "telecom/msg/draft", "UNREAD", "", L"+15559999", true,
       SMS_STATUS_INCOMING_UNREAD},
      {"no folder, own number, no sent flag", "-", "READ", "", L"+1 555 0100", false,
       SMS_STATUS_OUTGOING_NOT_SENT},
      {"no folder, sent yes", "-", "READ", "yes", L"+15550100", false, SMS_STATUS_OUTGOING_SENT},
      {"no status line", "telecom/msg/INBOX", "", "", L"", true, SMS_STATUS_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto message = buildListedMessage(entry(c.sent), bmsg(c.folder, c.status), c.ownNumber);
    EXPECT_EQ(message->incoming, c.incoming);
    EXPECT_EQ(message->status, c.expected);
  }
}

// Logging is raised to trace first. Each later call provokes one expected entry: draft cannot be
// classified, "-" has no folder, an empty folder with no sent attribute gives the default-to-false
// warning, and "garbage" fails both status and body parsing.
TEST(ListedMessage, TypesAndTheirLogLines) {
  set_log_level(kLogTrace);
  EXPECT_EQ(buildListedMessage(entry(), bmsg("telecom/msg/INBOX", "READ", "MMS"), L"")->type,
            SMS_TYPE_MMS);
  EXPECT_EQ(buildListedMessage(entry(), bmsg("telecom/msg/INBOX", "READ", "SMS_CDMA"), L"")->type,
            SMS_TYPE_SMS);
  buildListedMessage(entry(), bmsg("telecom/msg/draft", "READ"), L"");
  buildListedMessage(entry(), bmsg("-", "READ"), L"");
  buildListedMessage(entry(), bmsg("", "READ"), L"+15550100");
  buildListedMessage(entry(), "garbage", L"");
  const std::string log = testing::libraryLog();
  for (const char* line :
       {"buildListedMessage() Cannot classify message direction based on folder "
        "'telecom/msg/draft'",
        "buildListedMessage() Failed to get message folder, ec=",
        "buildListedMessage() WARNING Cannot determine the value of the sent flag, because both "
        "the 'sent' attribute and the message folder are empty. Defaulting to false",
        "buildListedMessage() getBmsgStatus() failed. ec=",
        "buildListedMessage() getBmsgTextBody() failed. ec="}) {
    // Matched as substrings, since the ec= values are not fixed by the test.
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace
}  // namespace veltramonic
