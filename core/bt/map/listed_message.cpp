/*
 * Turns one listing entry and its fetched bMessage into an SmsMessage. The entry supplies the
 * handle, number and time; the parsed bMessage supplies the type, sender, folder, read state and
 * text. Direction comes from the folder when it names inbox, sent or outbox, else from comparing
 * the originators with the phone's own number. For an outgoing message the sent flag then replaces
 * the read status.
 */
#include "core/bt/map/listed_message.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include "core/bt/map/sms_parser.h"
#include "core/bt/map/sms_utils.h"
#include "core/common/logging.h"
#include "core/common/text_encoding.h"

namespace veltramonic {
namespace {

enum class Direction { Unknown, Incoming, Outgoing };

// The test is a case-insensitive prefix match, so "telecom/msg/sent/x" is Outgoing while
// "telecom/msg/deleted" stays Unknown.
Direction directionOfFolder(const std::string& folder) {
  if (boost::istarts_with(folder, "telecom/msg/INBOX")) {
    return Direction::Incoming;
  }
  if (boost::istarts_with(folder, "telecom/msg/SENT") ||
      boost::istarts_with(folder, "telecom/msg/OUTBOX")) {
    return Direction::Outgoing;
  }
  return Direction::Unknown;
}

Direction directionOfNumbers(const std::vector<std::string>& originatorNumbers,
                             const std::wstring& ownNumber) {
  // With no own number known nothing can match, so the direction falls back to Incoming.
  if (!ownNumber.empty()) {
    for (const auto& number : originatorNumbers) {
      if (SmsUtils::comparePhoneNumbers(utf8ToWide(number), ownNumber)) {
        return Direction::Outgoing;
      }
    }
  }
  return Direction::Incoming;
}

// `function` names the caller in the log line.
bool sentFlag(const std::string& sentAttribute, const std::string& folder, const char* function) {
  // The listing's attribute wins over the folder: "YES" gives true and any other non-empty value
  // false. Only an empty attribute lets the folder decide, so "telecom/msg/OUTBOX" gives false.
  if (!sentAttribute.empty()) {
    return boost::iequals(sentAttribute, "yes");
  }
  if (folder.empty()) {
    VLT_LOG_AS(function, kLogWarning,
               "WARNING Cannot determine the value of the sent flag, because both the 'sent' "
               "attribute and the message folder are empty. Defaulting to false");
    return false;
  }
  return boost::iends_with(folder, "/SENT");
}

}  // namespace

boost::shared_ptr<SmsMessage> buildListedMessage(const MessageListingEntry& entry,
                                                 const std::string& bmsg,
                                                 const std::wstring& ownNumber) {
  auto message = boost::make_shared<SmsMessage>();
  message->receiverNumber = entry.receiverNumber;
  message->dateTime = entry.dateTime;
  message->handle = entry.handle;

  std::vector<std::string> recipientNumbers, recipientNames, originatorNumbers, originatorNames;
  std::string bmsgStatus, type;
  SmsParser::getBmsgInfo(bmsg, recipientNumbers, recipientNames, originatorNumbers, originatorNames,
                         bmsgStatus, type);
  // Any other type string leaves the record's type at its default.
  if (type == "MMS") {
    message->type = SMS_TYPE_MMS;
  } else if (type == "SMS_GSM" || type == "SMS_CDMA") {
    message->type = SMS_TYPE_SMS;
  }
  // Only the first originator's number and name are kept.
  if (!originatorNumbers.empty()) {
    message->senderNumber = utf8ToWide(originatorNumbers.front());
  }
  if (!originatorNames.empty()) {
    message->senderName = utf8ToWide(originatorNames.front());
  }

  std::string folder;
  Direction direction = Direction::Unknown;
  // On failure the folder stays as the parser left it, and it is still handed to sentFlag below.
  if (const auto ec = SmsParser::getBmsgFolder(bmsg, folder)) {
    VLT_LOG(kLogWarning, "Failed to get message folder, ec=%s [IGNORED]", ec.message().c_str());
  } else {
    direction = directionOfFolder(folder);
    if (direction == Direction::Unknown) {
      VLT_LOG(kLogDebug, "Cannot classify message direction based on folder '%s'", folder.c_str());
    }
  }
  if (direction == Direction::Unknown) {
    direction = directionOfNumbers(originatorNumbers, ownNumber);
  }
  message->incoming = direction == Direction::Incoming;

  std::string readStatus;
  if (const auto ec = SmsParser::getBmsgStatus(bmsg, readStatus)) {
    VLT_LOG(kLogError, "getBmsgStatus() failed. ec=%s", ec.message().c_str());
  } else {
    message->status = boost::iequals(readStatus, "UNREAD") ? SMS_STATUS_INCOMING_UNREAD
                                                           : SMS_STATUS_INCOMING_READ;
  }
  // This runs after the read status, so an outgoing record always ends with its sent state,
  // whatever the bMessage's STATUS said.
  if (!message->incoming) {
    message->status = sentFlag(entry.sent, folder, VLT_FUNCTION_NAME())
                          ? SMS_STATUS_OUTGOING_SENT
                          : SMS_STATUS_OUTGOING_NOT_SENT;
  }

  std::string text;
  if (const auto ec = SmsParser::getBmsgTextBody(bmsg, text)) {
    VLT_LOG(kLogError, "getBmsgTextBody() failed. ec=%s", ec.message().c_str());
  } else {
    message->text = utf8ToWide(text);
  }
  return message;
}

}  // namespace veltramonic
