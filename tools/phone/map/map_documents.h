#pragma once

// The documents the message server writes, from the MAP 1.4 formats: the messages listing
// (format 1.1), the conversation listing (1.0), the folder listing, a message as bMessage 1.0,
// and the event report (1.2); and the reading of a bMessage a client pushes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/phone/map/message_store.h"

namespace veltramonic::phone::map {

// Message-listing attributes by ParameterMask bit (MAP 1.4, 5.5.4); handle is always written.
namespace mask {
constexpr std::uint32_t kSubject = 1u << 0;
constexpr std::uint32_t kDatetime = 1u << 1;
constexpr std::uint32_t kSenderName = 1u << 2;
constexpr std::uint32_t kSenderAddressing = 1u << 3;
constexpr std::uint32_t kRecipientName = 1u << 4;
constexpr std::uint32_t kRecipientAddressing = 1u << 5;
constexpr std::uint32_t kType = 1u << 6;
constexpr std::uint32_t kSize = 1u << 7;
constexpr std::uint32_t kReceptionStatus = 1u << 8;
constexpr std::uint32_t kText = 1u << 9;
constexpr std::uint32_t kAttachmentSize = 1u << 10;
constexpr std::uint32_t kPriority = 1u << 11;
constexpr std::uint32_t kRead = 1u << 12;
constexpr std::uint32_t kSent = 1u << 13;
constexpr std::uint32_t kProtected = 1u << 14;
constexpr std::uint32_t kConversationId = 1u << 17;
constexpr std::uint32_t kDirection = 1u << 19;
constexpr std::uint32_t kAll = 0xFFFFFFFFu;
}  // namespace mask

std::string xmlEscaped(const std::string& text);

// `attributes` is the ParameterMask (0 means every attribute).
std::string messagesListing(MessageStore& store, const std::vector<const Message*>& messages,
                            std::uint32_t attributes);
std::string conversationListing(MessageStore& store,
                                const std::vector<const Conversation*>& conversations);
std::string folderListing(const std::vector<std::string>& folders);
std::string bMessageOf(MessageStore& store, const Message& message);

struct EventReport {
  std::string type;
  std::string handle;
  std::string folder;     // full path, e.g. telecom/msg/inbox
  std::string oldFolder;  // MessageShift only
  std::string messageType = "SMS_GSM";
  std::string datetime;
  std::string subject;
  std::string senderName;
  std::string conversationId;
};
std::string eventReportOf(const EventReport& event);

// What a pushed bMessage says; nullopt when it is not a well-formed bMessage 1.0.
struct PushedMessage {
  std::string type;  // SMS_GSM, SMS_CDMA, MMS, ...
  std::string charset;
  std::vector<std::string> recipients;  // the TEL values of the envelope's vCards, in order
  std::string text;                     // between BEGIN:MSG and the last END:MSG, as sent
};
std::optional<PushedMessage> readPushedMessage(const std::string& bMessage);

}  // namespace veltramonic::phone::map
