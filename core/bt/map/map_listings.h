#pragma once

// The message listing (x-bt/MAP-msg-listing) and the event report (x-bt/MAP-event-report),
// read with tinyxml2. Text is UTF-8 from the phone, decoded leniently.

#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

namespace veltramonic {

// One <msg> of a message listing: what the session takes from it before it fetches the
// message by its handle.
struct MessageListingEntry {
  std::string handle;
  // The listing's "sender_addressing", kept where the message record has always had it.
  std::wstring receiverNumber;
  // "datetime", cleaned by the OBEX time rules.
  std::wstring dateTime;
  // "sent" as written ("yes", "no", or empty when absent).
  std::string sent;
};

// Appends one entry per child of the listing's root. A malformed document, or one whose root is
// not MAP-msg-listing, is SmsErrors::ParseError.
boost::system::error_code parseMessageListingXml(const std::string& xml,
                                                 std::vector<MessageListingEntry>& entries);

enum class MapEventType {
  Unknown,
  NewMessage,
  SendingSuccess,
  SendingFailure,
  DeliverySuccess,
  DeliveryFailure,
  MessageShift,
  MessageDeleted,
  ConversationChanged,
  ReadStatusChanged,
};

// Which of the folders the session tells apart a folder path ends with (any case).
enum class MapFolderKind { Other, Inbox, Sent, Outbox };

struct MapEvent {
  MapEventType kind = MapEventType::Unknown;
  std::string type;  // as written
  std::string handle;
  std::string folder;
  std::string oldFolder;
  std::wstring dateTime;
  std::string conversationId;
};

MapEventType mapEventTypeFromText(const std::string& type);
MapFolderKind mapFolderKind(const std::string& folder);

// Appends one event per child of the report's root (a phone may put several in one report).
boost::system::error_code parseEventReportXml(const std::string& xml,
                                              std::vector<MapEvent>& events);

}  // namespace veltramonic
