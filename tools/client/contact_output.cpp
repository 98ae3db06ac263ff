/*
 * Renders phone-book contacts and call-history records either as JSON objects or as a single line
 * of text each. Wide-string fields are converted with wideToUtf8 on the way out, and both forms
 * share the helpers for number lists, call types and timestamps.
 */
#include "tools/client/contact_output.h"

#include <cstdio>

#include "core/common/text_encoding.h"

namespace veltramonic::client {
namespace {

// Unknown, and any value outside the listed cases, falls through to "unknown".
const char* callTypeName(CallHistoryRecord::CallType type) {
  switch (type) {
    case CallHistoryRecord::Missed:
      return "missed";
    case CallHistoryRecord::Received:
      return "received";
    case CallHistoryRecord::Dialed:
      return "dialed";
    case CallHistoryRecord::Unknown:
      break;
  }
  return "unknown";
}

// ISO 8601 as the phone wrote it (no zone), or empty when it gave no usable time.
std::string timeText(const CallHistoryRecord::Timestamp& time) {
  // Year 0 marks a record with no usable time, so JSON gets an empty string and the text form a
  // placeholder, rather than 0000-00-00.
  if (time.year == 0) {
    return "";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", time.year, time.month, time.day,
                time.hour, time.min, time.sec);
  return text;
}

Json::Value numbersJson(const ContactNumbers& numbers) {
  Json::Value list(Json::arrayValue);
  for (const auto& [number, label] : numbers) {
    Json::Value entry(Json::objectValue);
    entry["number"] = number;
    entry["label"] = wideToUtf8(label);
    list.append(entry);
  }
  return list;
}

// Joins the entries as "number (label)" separated by ", ", and is empty when there are no numbers.
std::string numbersText(const ContactNumbers& numbers) {
  std::string text;
  for (const auto& [number, label] : numbers) {
    text += (text.empty() ? "" : ", ") + number + " (" + wideToUtf8(label) + ")";
  }
  return text;
}

}  // namespace

Json::Value toJson(const Contact& contact) {
  Json::Value value(Json::objectValue);
  value["handle"] = contact.handle;
  value["name"] = wideToUtf8(contact.name);
  value["org"] = wideToUtf8(contact.org);
  value["numbers"] = numbersJson(contact.numbers);
  return value;
}

Json::Value toJson(const CallHistoryRecord& call) {
  Json::Value value(Json::objectValue);
  value["type"] = callTypeName(call.type);
  value["time"] = timeText(call.timestamp);
  value["name"] = wideToUtf8(call.name);
  value["numbers"] = numbersJson(call.numbers);
  return value;
}

std::string toText(const Contact& contact) {
  std::string text = contact.handle + "  " + wideToUtf8(contact.name);
  // org appears in the text only when it is non-empty, whereas toJson always writes an org key.
  if (!contact.org.empty()) {
    text += " [" + wideToUtf8(contact.org) + "]";
  }
  return text + "  " + numbersText(contact.numbers);
}

std::string toText(const CallHistoryRecord& call) {
  const std::string time = timeText(call.timestamp);
  std::string who = wideToUtf8(call.name);
  std::string numbers;
  // The call line lists numbers without their labels.
  for (const auto& entry : call.numbers) {
    numbers += (numbers.empty() ? "" : ", ") + entry.first;
  }
  // Name and numbers combine as the name alone, the numbers alone, or "NAME (N1, N2)" when both
  // exist; when both are empty, "(unknown)" is shown below.
  who = who.empty() ? numbers : numbers.empty() ? who : who + " (" + numbers + ")";
  // The placeholder is padded to 19 characters, the width of YYYY-MM-DDTHH:MM:SS, so the call-type
  // column lines up across lines.
  return (time.empty() ? std::string("(no time)          ") : time) + "  " +
         callTypeName(call.type) + "  " + (who.empty() ? "(unknown)" : who);
}

}  // namespace veltramonic::client
