#pragma once

// The message records that the MAP session fills from the phone's listings and bMessages and
// hands to the host, and the record with which the host asks for a multimedia message to be
// sent. Display text is wide; handles, identifiers and protocol values are narrow.

#include <cstdint>
#include <string>
#include <vector>

namespace veltramonic {

enum SmsMessageStatus : int32_t {
  SMS_STATUS_INCOMING_UNREAD = 0,
  SMS_STATUS_INCOMING_READ = 1,
  SMS_STATUS_UNKNOWN = 2,
  SMS_STATUS_OUTGOING_NOT_SENT = 3,
  SMS_STATUS_OUTGOING_SENT = 4,
};

enum SmsMessageType : int32_t {
  SMS_TYPE_SMS = 0,
  SMS_TYPE_MMS = 1,
};

struct SmsMessage {
  std::wstring senderName;
  std::wstring senderNumber;
  std::wstring receiverName;
  std::wstring receiverNumber;
  std::wstring text;
  std::vector<uint8_t> mimeEntity;
  std::wstring dateTime;
  std::string handle;
  uint16_t millis = 0;
  std::string handleInternal;
  std::vector<std::string> handlesGroup;
  std::string conversationId;
  std::vector<std::string> conversationNumbers;
  bool incoming = false;
  SmsMessageStatus status = SMS_STATUS_UNKNOWN;
  SmsMessageType type = SMS_TYPE_SMS;
  bool hasMmsAttachments = false;
  int32_t mmsMessageId = 0;
  std::string mmsAttachmentsUploadGuid;
  std::vector<std::string> mmsTypeItems;
  std::vector<std::string> mmsDataItems;
  bool groupMms = false;
  bool notified = false;
  bool delivered = false;
};

struct SmsConversation {
  std::wstring btUci;
  std::wstring displayName;
  std::string id;
  std::wstring lastActivity;
  std::string readStatus;
  std::wstring summary;
  std::vector<std::wstring> groupNumbers;
  std::vector<std::wstring> groupNames;
  std::vector<std::string> mmsTypeItems;
};

struct MmsMessageSendParameters {
  std::wstring messageText;
  bool hasMmsAttachments = false;
  std::string mmsAttachmentsUploadGuid;
  std::vector<std::string> mmsAttachmentsMimeTypes;
  std::vector<std::wstring> mmsAttachmentsFileNames;
  std::string mmsAttachmentsZipFileName;
};

}  // namespace veltramonic
