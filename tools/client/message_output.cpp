/*
 * Turns the library's conversation and message records into either one text line or a JSON object.
 * Wide strings are converted to UTF-8, and message text is folded onto one line for the text form.
 * jsonLine and jsonDocument differ only in indentation.
 */
#include "tools/client/message_output.h"

#include <json/writer.h>

#include "core/common/text_encoding.h"

namespace veltramonic::client {
namespace {

std::string utf8(const std::wstring& text) {
  return wideToUtf8(text);
}

// SMS_STATUS_UNKNOWN, and any value outside the listed ones, reads as "unknown".
const char* statusName(SmsMessageStatus status) {
  switch (status) {
    case SMS_STATUS_INCOMING_UNREAD:
      return "unread";
    case SMS_STATUS_INCOMING_READ:
      return "read";
    case SMS_STATUS_OUTGOING_NOT_SENT:
      return "not sent";
    case SMS_STATUS_OUTGOING_SENT:
      return "sent";
    case SMS_STATUS_UNKNOWN:
      break;
  }
  return "unknown";
}

// A party as "number (name)", or the one that is known.
std::string party(const std::wstring& number, const std::wstring& name) {
  // Number "+15550100" and name "Ann" give "+15550100 (Ann)"; with neither, the result is
  // "(unknown)".
  if (name.empty()) {
    return number.empty() ? "(unknown)" : utf8(number);
  }
  return number.empty() ? utf8(name) : utf8(number) + " (" + utf8(name) + ")";
}

// Message text on one line: line breaks shown as a visible mark.
std::string oneLine(const std::wstring& text) {
  std::string line;
  // Scanning UTF-8 bytes is enough, because CR and LF bytes never occur inside a multi-byte
  // character. For example, "hi\r\nthere" becomes "hi / there".
  for (const char c : utf8(text)) {
    if (c == '\n') {
      line += " / ";
    } else if (c != '\r') {
      line += c;
    }
  }
  return line;
}

}  // namespace

Json::Value toJson(const SmsConversation& conversation) {
  Json::Value value(Json::objectValue);
  value["id"] = conversation.id;
  value["name"] = utf8(conversation.displayName);
  value["numbers"] = Json::Value(Json::arrayValue);
  // Numbers and names go out as two separate arrays, each in the record's order.
  for (const std::wstring& number : conversation.groupNumbers) {
    value["numbers"].append(utf8(number));
  }
  value["names"] = Json::Value(Json::arrayValue);
  for (const std::wstring& name : conversation.groupNames) {
    value["names"].append(utf8(name));
  }
  value["lastActivity"] = utf8(conversation.lastActivity);
  value["readStatus"] = conversation.readStatus;
  value["summary"] = utf8(conversation.summary);
  return value;
}

Json::Value toJson(const SmsMessage& message) {
  Json::Value value(Json::objectValue);
  value["handle"] = message.handle;
  value["incoming"] = message.incoming;
  value["type"] = message.type == SMS_TYPE_MMS ? "MMS" : "SMS";
  value["status"] = statusName(message.status);
  value["dateTime"] = utf8(message.dateTime);
  // Indexing a missing key creates it, so from and to become nested objects.
  value["from"]["number"] = utf8(message.senderNumber);
  value["from"]["name"] = utf8(message.senderName);
  value["to"]["number"] = utf8(message.receiverNumber);
  value["to"]["name"] = utf8(message.receiverName);
  value["text"] = utf8(message.text);
  return value;
}

std::string toText(const SmsConversation& conversation) {
  std::string who = utf8(conversation.displayName);
  std::string numbers;
  for (const std::wstring& number : conversation.groupNumbers) {
    numbers += (numbers.empty() ? "" : ", ") + utf8(number);
  }
  // The display name leads and the numbers follow in parentheses; with no display name, the
  // numbers stand alone, as in "+15550100, +15550101".
  who = who.empty() ? numbers : who + " (" + numbers + ")";
  return conversation.id + "  " + utf8(conversation.lastActivity) + "  " + who + ": " +
         oneLine(conversation.summary);
}

std::string toText(const SmsMessage& message) {
  const std::string direction = message.incoming
                                    ? "from " + party(message.senderNumber, message.senderName)
                                    : "to " + party(message.receiverNumber, message.receiverName);
  // Two spaces separate the fields, and the status is bracketed, as in "[unread]".
  return message.handle + "  " + utf8(message.dateTime) + "  " + direction + "  [" +
         statusName(message.status) + "]  " + oneLine(message.text);
}

std::string jsonLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string jsonDocument(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace veltramonic::client
