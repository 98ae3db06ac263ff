/*
 * Checks the bMessage code. BmsgBuilder writes an outgoing message byte for byte. escapeBmsgText
 * and unescapeBmsgText keep body lines from reading as END:MSG. SmsParser reads back the body
 * text, the properties before the envelope, and originator and recipient details. receivedBmsg
 * builds an incoming message, and lines joins its parts with CRLF. Several tests turn on trace and
 * private logging, then search testing::libraryLog() to see which details were written.
 */
#include <gtest/gtest.h>

#include "core/bt/map/bmsg_builder.h"
#include "core/bt/map/bmsg_escaping.h"
#include "core/bt/map/sms_parser.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own with an empty log folder of its own.

namespace veltramonic {
namespace {

using Strings = std::vector<std::string>;

// Ends every part, the last one included, with CRLF; an empty list gives an empty string.
std::string lines(const Strings& parts) {
  std::string out;
  for (const auto& part : parts) {
    out += part + "\r\n";
  }
  return out;
}

// A received bMessage as phones write it: originator vCard before the envelope, one recipient
// inside it, the body last.
std::string receivedBmsg(const std::string& body, const std::string& folder = "telecom/msg/INBOX",
                         const std::string& status = "UNREAD") {
  // The body goes in as it appears on the wire, so callers pass it already escaped and with CRLF
  // breaks. LENGTH adds 22 to the body size: 11 bytes for BEGIN:MSG and its CRLF, and 11 for the
  // CRLF after the body plus END:MSG and its CRLF. A two-byte body therefore gives 24.
  return lines({"BEGIN:BMSG",
                "VERSION:1.0",
                "STATUS:" + status,
                "TYPE:SMS_GSM",
                "FOLDER:" + folder,
                "BEGIN:VCARD",
                "VERSION:2.1",
                "N;CHARSET=UTF-8:Lee;Ann",
                "FN;CHARSET=UTF-8:Ann Lee",
                "TEL:+15550100",
                "END:VCARD",
                "BEGIN:BENV",
                "BEGIN:VCARD",
                "VERSION:2.1",
                "FN:",
                "TEL:+15550199",
                "END:VCARD",
                "BEGIN:BBODY",
                "CHARSET:UTF-8",
                "LENGTH:" + std::to_string(body.size() + 22),
                "BEGIN:MSG"}) +
         body + "\r\n" + lines({"END:MSG", "END:BBODY", "END:BENV", "END:BMSG"});
}

TEST(BmsgBuilder, PushedMessageIsByteExact) {
  std::string bmsg;
  // buildSendBmsg returns an error_code that is false on success and writes the message into its
  // last argument.
  ASSERT_FALSE(BmsgBuilder::buildSendBmsg("hi", {"123"}, false, bmsg));
  EXPECT_EQ(bmsg, lines({"BEGIN:BMSG", "VERSION:1.0", "STATUS:UNREAD", "TYPE:SMS_GSM",  "FOLDER:",
                         "BEGIN:BENV", "BEGIN:VCARD", "VERSION:3.0",   "FN:",           "N:",
                         "TEL:123",    "END:VCARD",   "BEGIN:BBODY",   "CHARSET:UTF-8", "LENGTH:24",
                         "BEGIN:MSG",  "hi",          "END:MSG",       "END:BBODY",     "END:BENV",
                         "END:BMSG"}));
}

TEST(BmsgBuilder, MultimediaToSeveralRecipientsCountsEscapedBytes) {
  std::string bmsg;
  // "é" is two bytes; the escaped text "/END:MSG\né" is 11 bytes: LENGTH 33.
  ASSERT_FALSE(BmsgBuilder::buildSendBmsg("END:MSG\n\xC3\xA9", {"111", "+44 20"}, true, bmsg));
  // Each recipient gets its own version 3.0 vCard in the order given, and the true flag turns TYPE
  // into MMS.
  EXPECT_EQ(
      bmsg,
      lines({"BEGIN:BMSG", "VERSION:1.0", "STATUS:UNREAD",      "TYPE:MMS",    "FOLDER:",
             "BEGIN:BENV", "BEGIN:VCARD", "VERSION:3.0",        "FN:",         "N:",
             "TEL:111",    "END:VCARD",   "BEGIN:VCARD",        "VERSION:3.0", "FN:",
             "N:",         "TEL:+44 20",  "END:VCARD",          "BEGIN:BBODY", "CHARSET:UTF-8",
             "LENGTH:33",  "BEGIN:MSG",   "/END:MSG\n\xC3\xA9", "END:MSG",     "END:BBODY",
             "END:BENV",   "END:BMSG"}));
}

TEST(BmsgBuilder, NumberWithALineBreakIsRefused) {
  // CRLF, a bare LF or a lone CR anywhere in any one number refuses the whole message, because
  // such a number could start a new property line.
  for (const std::string number : {"123\r\nEND:BENV", "123\nX", "\r"}) {
    std::string bmsg = "untouched";
    EXPECT_EQ(BmsgBuilder::buildSendBmsg("hi", {"555", number}, false, bmsg),
              SmsErrors::code(SmsErrors::InvalidParameter));
    // A refused build leaves the output string as it was.
    EXPECT_EQ(bmsg, "untouched");
  }
  // Even the part after the line break stays out of the log.
  EXPECT_EQ(testing::libraryLog().find("END:BENV"), std::string::npos) << "the number is private";
}

// Escaping adds one slash to any line that starts with zero or more slashes followed by END:MSG,
// whether at the text start or after a LF; unescaping removes one, so each pair round-trips.
TEST(BmsgEscaping, EndMsgLinesGainAndLoseOneSlash) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"hi", "hi"},
      {"", ""},
      {"a\nEND:MSG\nb", "a\n/END:MSG\nb"},
      {"a\r\nEND:MSG\r\nb", "a\r\n/END:MSG\r\nb"},
      {"a\n/END:MSG", "a\n//END:MSG"},
      {"a\n//END:MSG tail", "a\n///END:MSG tail"},  // the line only has to start with it
      {"END:MSG", "/END:MSG"},                      // first line: a line start too
      {"//END:MSG\nEND:MSG", "///END:MSG\n/END:MSG"},
      {"a END:MSG\n/x\nEND:MS", "a END:MSG\n/x\nEND:MS"},  // not at a line start, not END:MSG
      {"\n\nEND:MSG\n", "\n\n/END:MSG\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escapeBmsgText(c.text), c.escaped);
    EXPECT_EQ(unescapeBmsgText(c.escaped), c.text);
  }
  // A body line without slashes is left alone when unescaping.
  EXPECT_EQ(unescapeBmsgText("x\nEND:MSG"), "x\nEND:MSG");
}

// getBmsgTextBody takes the text between the BEGIN:MSG line and the last END:MSG line, turns CRLF
// into LF, and removes one escape slash. For example, a CRLF then /END:MSG becomes a LF then
// END:MSG.
TEST(SmsParser, TextBodyIsUnescapedWithLineFeeds) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"hi", "hi"},
      {"line 1\r\nline 2", "line 1\nline 2"},
      {"a\r\n/END:MSG\r\nb", "a\nEND:MSG\nb"},
      {"a\r\n//END:MSG", "a\n/END:MSG"},
      {"/END:MSG first", "END:MSG first"},
      {"a\r\nEND:MSG\r\nb", "a\nEND:MSG\nb"},  // the last END:MSG closes the body
      {"", ""},
      {"\xF0\x9F\x98\x80 \xC3\xA9", "\xF0\x9F\x98\x80 \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Starts as stale to show that the parser overwrites the output.
    std::string text = "stale";
    ASSERT_FALSE(SmsParser::getBmsgTextBody(receivedBmsg(c.body), text));
    EXPECT_EQ(text, c.text);
  }
}

TEST(SmsParser, PushedTextReadsBackUnchanged) {
  // Builder output fed back to the parser returns the original text, slashes and a lone LF
  // included.
  for (const std::string text : {"END:MSG", "a\n/END:MSG\n//END:MSG", "plain", "\n"}) {
    std::string bmsg, back;
    ASSERT_FALSE(BmsgBuilder::buildSendBmsg(text, {"1"}, false, bmsg));
    ASSERT_FALSE(SmsParser::getBmsgTextBody(bmsg, back));
    EXPECT_EQ(back, text);
  }
}

// Only a line of its own opens the body, as only such a line ends it.
TEST(SmsParser, BodyOpensAtABeginLineOnly) {
  std::string bmsg, text;
  // The number becomes the line TEL:BEGIN:MSG, which is not a BEGIN:MSG line of its own, so the
  // body still opens at the real one.
  ASSERT_FALSE(BmsgBuilder::buildSendBmsg("hi", {"BEGIN:MSG"}, false, bmsg));
  ASSERT_FALSE(SmsParser::getBmsgTextBody(bmsg, text));
  EXPECT_EQ(text, "hi");
  // BEGIN:MSG as the very first line counts as a line start.
  ASSERT_FALSE(SmsParser::getBmsgTextBody("BEGIN:MSG\r\nat the start\r\nEND:MSG\r\n", text));
  EXPECT_EQ(text, "at the start");
  // BEGIN:MSG after FN: sits mid-line, so no body is found and an error comes back.
  EXPECT_TRUE(SmsParser::getBmsgTextBody("FN:BEGIN:MSG\r\nhi\r\nEND:MSG\r\n", text));
}

TEST(SmsParser, BrokenBodiesFailWithTheirLogLines) {
  // Logs at trace level so that the failure messages searched below are written.
  set_log_level(kLogTrace);
  struct Case {
    std::string bmsg;
    std::string line;
  };
  // END:MSG must be followed by a line break. An END:MSG straight after the BEGIN:MSG line, with
  // no body line between them, is reported as coming before BEGIN:MSG.
  const Case cases[] = {
      {"BEGIN:BMSG\r\nEND:MSG\r\n", "getBmsgTextBody() getMsg() failed [Failed to find BEGIN:MSG]"},
      {"BEGIN:MSG\r\nhi\r\nEND:MSG", "getBmsgTextBody() getMsg() failed. [Failed to find END:MSG]"},
      {"x\r\nEND:MSG\r\nBEGIN:MSG\r\nhi",
       "getBmsgTextBody() getMsg() failed. [END:MSG is before BEGIN:MSG]"},
      {"BEGIN:MSG\r\nEND:MSG\r\n",
       "getBmsgTextBody() getMsg() failed. [END:MSG is before BEGIN:MSG]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text;
    EXPECT_EQ(SmsParser::getBmsgTextBody(c.bmsg, text), SmsErrors::code(SmsErrors::ParseError));
    EXPECT_NE(testing::libraryLog().find(c.line), std::string::npos) << testing::libraryLog();
  }
}

TEST(SmsParser, FailingDocumentGoesToThePrivateLogOnly) {
  set_log_level(kLogTrace);
  std::string text;
  // With private logging off, the failing document stays out of the log; once it is on, the next
  // failure logs the document.
  EXPECT_TRUE(SmsParser::getBmsgTextBody("secret one", text));
  set_log_enable_private(true);
  EXPECT_TRUE(SmsParser::getBmsgTextBody("secret two", text));
  const std::string log = testing::libraryLog();
  EXPECT_EQ(log.find("secret one"), std::string::npos) << log;
  EXPECT_NE(log.find("secret two"), std::string::npos) << log;
}

TEST(SmsParser, PropertiesBeforeTheEnvelope) {
  // The body lines FOLDER:fake and STATUS:READ are not read; the values come from the header
  // before BEGIN:BENV, past the originator vCard.
  const std::string bmsg = receivedBmsg("FOLDER:fake\r\nSTATUS:READ", "telecom/msg/SENT", "READ");
  std::string value;
  ASSERT_FALSE(SmsParser::getBmsgFolder(bmsg, value));
  EXPECT_EQ(value, "telecom/msg/SENT");
  ASSERT_FALSE(SmsParser::getBmsgStatus(bmsg, value));
  EXPECT_EQ(value, "READ");
  ASSERT_FALSE(SmsParser::getBmsgPreBenvValue(bmsg, "TYPE", value));
  EXPECT_EQ(value, "SMS_GSM");
  // An empty value, and a key that is only found after the envelope.
  ASSERT_FALSE(SmsParser::getBmsgFolder(lines({"BEGIN:BMSG", "FOLDER:", "BEGIN:BENV"}), value));
  EXPECT_EQ(value, "");
  // A FOLDER that appears only after BEGIN:BENV is not found, so an error comes back.
  EXPECT_TRUE(
      SmsParser::getBmsgFolder(lines({"BEGIN:BMSG", "BEGIN:BENV", "FOLDER:x", "END:BENV"}), value));
}

TEST(SmsParser, MissingEnvelopeOrKeyIsAParseError) {
  set_log_level(kLogTrace);
  // Stays kept because a failed lookup leaves the output alone.
  std::string value = "kept";
  EXPECT_EQ(SmsParser::getBmsgFolder(lines({"BEGIN:BMSG", "FOLDER:x", "END:BMSG"}), value),
            SmsErrors::code(SmsErrors::ParseError));
  EXPECT_EQ(SmsParser::getBmsgStatus(lines({"BEGIN:BMSG", "FOLDER:x", "BEGIN:BENV"}), value),
            SmsErrors::code(SmsErrors::ParseError));
  EXPECT_EQ(value, "kept");
  const std::string log = testing::libraryLog();
  // The logged search text shows that the key is sought together with the CRLF before it, so the
  // key must start a line.
  EXPECT_NE(log.find("getBmsgPreBenvValue() cannot get message folder [Failed to find BEGIN:BENV]"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("getBmsgPreBenvValue() cannot get message folder [Failed to find \r\nSTATUS:]"),
      std::string::npos)
      << log;
}

TEST(SmsParser, InfoReadsOriginatorAndRecipients) {
  // Starts with stale to show that getBmsgInfo replaces its outputs instead of appending to them.
  Strings recipientNumbers{"stale"}, recipientNames, originatorNumbers, originatorNames;
  std::string status, type;
  const std::string bmsg = lines({"BEGIN:BMSG",
                                  "VERSION:1.0",
                                  "STATUS:READ",
                                  "TYPE:MMS",
                                  "FOLDER:telecom/msg/INBOX",
                                  "BEGIN:VCARD",
                                  "FN;CHARSET=UTF-8:Ann",
                                  "TEL;TYPE=CELL:+1555",
                                  "END:VCARD",
                                  "BEGIN:BENV",
                                  "BEGIN:VCARD",
                                  "FN:Bob",
                                  "TEL:+1666",
                                  "TEL:",
                                  "TEL",
                                  "END:VCARD",
                                  "BEGIN:VCARD",
                                  "FN:",
                                  "TEL:+1777",
                                  "TYPE:SMS_GSM",
                                  "END:VCARD",
                                  "BEGIN:BBODY",
                                  "BEGIN:MSG",
                                  "hi",
                                  "END:MSG",
                                  "END:BBODY",
                                  "END:BENV",
                                  "END:BMSG"});
  // Originator details come from the vCard before BEGIN:BENV and recipient details from the vCards
  // inside it. An empty FN is skipped, and status and type come from the header lines.
  SmsParser::getBmsgInfo(bmsg, recipientNumbers, recipientNames, originatorNumbers, originatorNames,
                         status, type);
  EXPECT_EQ(originatorNumbers, Strings{"+1555"});
  EXPECT_EQ(originatorNames, Strings{"Ann"});
  EXPECT_EQ(recipientNumbers, (Strings{"+1666", "+1777"}));  // empty and colon-less ignored
  EXPECT_EQ(recipientNames, Strings{"Bob"});
  EXPECT_EQ(status, "READ");
  EXPECT_EQ(type, "MMS");  // TYPE inside the envelope is not the message type
}

// The walk ends where the body begins: text lines that look like properties stay text.
TEST(SmsParser, InfoStopsAtTheBody) {
  Strings recipientNumbers, recipientNames, originatorNumbers, originatorNames;
  std::string status, type;
  // The TEL and FN lines in the body are not added, and STATUS:READ in the body does not replace
  // UNREAD.
  SmsParser::getBmsgInfo(receivedBmsg("TEL:999\r\nFN:Mallory\r\nSTATUS:READ"), recipientNumbers,
                         recipientNames, originatorNumbers, originatorNames, status, type);
  EXPECT_EQ(recipientNumbers, Strings{"+15550199"});
  EXPECT_TRUE(recipientNames.empty());  // "FN:" has no value
  EXPECT_EQ(status, "UNREAD");
  EXPECT_EQ(type, "SMS_GSM");
}

TEST(SmsParser, HeaderLinesAreLoggedPrivately) {
  set_log_level(kLogTrace);
  set_log_enable_private(true);
  Strings a, b, c, d;
  std::string status, type;
  SmsParser::getBmsgInfo(receivedBmsg("hi"), a, b, c, d, status, type);
  // With private logging on, each header line is traced, including the originator's TEL line.
  EXPECT_NE(testing::libraryLog().find("getBmsgInfo() header line: TEL:+15550100"),
            std::string::npos);
}

}  // namespace
}  // namespace veltramonic
