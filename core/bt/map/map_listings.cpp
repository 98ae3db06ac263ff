/*
 * Reads the two MAP XML documents the phone sends. Both parsers check the root name through
 * parseMapDocument, then walk the root's direct children and copy their attributes. An absent
 * attribute becomes an empty string, and timestamps pass through the OBEX time cleanup. Results
 * are appended to the caller's vector, which is never cleared and stays unchanged when parsing
 * fails.
 */
#include "core/bt/map/map_listings.h"

#include <tinyxml2.h>
#include <boost/algorithm/string/predicate.hpp>

#include "core/bt/map/map_xml.h"
#include "core/bt/obex/obex_time.h"
#include "core/common/logging.h"
#include "core/common/text_encoding.h"

namespace veltramonic {
namespace {

// The text is widened first because the cleanup takes a wide string.
std::wstring cleanTime(const std::string& text) {
  return ObexTime::cleanupObexTimeString(utf8ToWide(text));
}

}  // namespace

boost::system::error_code parseMessageListingXml(const std::string& xml,
                                                 std::vector<MessageListingEntry>& entries) {
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root = nullptr;
  if (auto ec = parseMapDocument(document, xml, "MAP-msg-listing", root, VLT_FUNCTION_NAME())) {
    return ec;
  }
  // Every child element becomes an entry, whatever its tag name; text and comment nodes between
  // the elements are skipped by the element iteration.
  for (const tinyxml2::XMLElement* message = root->FirstChildElement(); message != nullptr;
       message = message->NextSiblingElement()) {
    MessageListingEntry entry;
    entry.handle = mapXmlAttribute(*message, "handle");
    entry.receiverNumber = utf8ToWide(mapXmlAttribute(*message, "sender_addressing"));
    entry.dateTime = cleanTime(mapXmlAttribute(*message, "datetime"));
    entry.sent = mapXmlAttribute(*message, "sent");
    entries.push_back(std::move(entry));
  }
  return {};
}

// A linear, case-insensitive search of the table: "newmessage" gives NewMessage, and an empty or
// unlisted type gives Unknown.
MapEventType mapEventTypeFromText(const std::string& type) {
  static const std::pair<const char*, MapEventType> kTypes[] = {
      {"NewMessage", MapEventType::NewMessage},
      {"SendingSuccess", MapEventType::SendingSuccess},
      {"SendingFailure", MapEventType::SendingFailure},
      {"DeliverySuccess", MapEventType::DeliverySuccess},
      {"DeliveryFailure", MapEventType::DeliveryFailure},
      {"MessageShift", MapEventType::MessageShift},
      {"MessageDeleted", MapEventType::MessageDeleted},
      {"ConversationChanged", MapEventType::ConversationChanged},
      {"ReadStatusChanged", MapEventType::ReadStatusChanged},
  };
  for (const auto& known : kTypes) {
    if (boost::iequals(type, known.first)) {
      return known.second;
    }
  }
  return MapEventType::Unknown;
}

// The tests look at the string's tail in this order, not at whole path segments. So
// "telecom/msg/INBOX" is Inbox, and any folder ending in "sent" is Sent.
MapFolderKind mapFolderKind(const std::string& folder) {
  if (boost::iends_with(folder, "inbox")) {
    return MapFolderKind::Inbox;
  }
  if (boost::iends_with(folder, "sent")) {
    return MapFolderKind::Sent;
  }
  if (boost::iends_with(folder, "outbox")) {
    return MapFolderKind::Outbox;
  }
  return MapFolderKind::Other;
}

boost::system::error_code parseEventReportXml(const std::string& xml,
                                              std::vector<MapEvent>& events) {
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root = nullptr;
  if (auto ec = parseMapDocument(document, xml, "MAP-event-report", root, VLT_FUNCTION_NAME())) {
    return ec;
  }
  for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element != nullptr;
       element = element->NextSiblingElement()) {
    MapEvent event;
    event.type = mapXmlAttribute(*element, "type");
    // The raw type text is kept next to the kind, so an Unknown kind still shows what the phone
    // wrote.
    event.kind = mapEventTypeFromText(event.type);
    event.handle = mapXmlAttribute(*element, "handle");
    event.folder = mapXmlAttribute(*element, "folder");
    event.oldFolder = mapXmlAttribute(*element, "old_folder");
    event.dateTime = cleanTime(mapXmlAttribute(*element, "datetime"));
    event.conversationId = mapXmlAttribute(*element, "conversation_id");
    events.push_back(std::move(event));
  }
  return {};
}

}  // namespace veltramonic
