#pragma once

// Identifiers that MAP and PBAP requests are made of: OBEX header ids (IrOBEX), the object type
// strings of the profiles, and the UUIDs that name their services.

#include <cstdint>

#include "core/bt/common/guid.h"
#include "platform/obex/obex_protocol.h"

namespace veltramonic {

// OBEX header identifiers, as the engine's protocol table defines them. The top two bits give
// the header's encoding on the wire.
constexpr uint8_t kObexHeaderType = platform::obex::kHdrType;
constexpr uint8_t kObexHeaderTarget = platform::obex::kHdrTarget;
constexpr uint8_t kObexHeaderBody = platform::obex::kHdrBody;
constexpr uint8_t kObexHeaderApplicationParameters = platform::obex::kHdrAppParameters;
constexpr uint8_t kObexHeaderLength = platform::obex::kHdrLength;

// Object types, sent with their terminating NUL in a Type header.
constexpr const char* kObexTypePhonebook = "x-bt/phonebook";
constexpr const char* kObexTypeVcard = "x-bt/vcard";
constexpr const char* kObexTypeVcardListing = "x-bt/vcard-listing";
constexpr const char* kObexTypeConversationListing = "x-bt/MAP-convo-listing";
constexpr const char* kObexTypeMessageListing = "x-bt/MAP-msg-listing";
constexpr const char* kObexTypeMessage = "x-bt/message";
constexpr const char* kObexTypeMessageStatus = "x-bt/messageStatus";
constexpr const char* kObexTypeNotificationRegistration = "x-bt/MAP-NotificationRegistration";
constexpr const char* kObexTypeEventReport = "x-bt/MAP-event-report";

// Targets of the OBEX connections, as PBAP and MAP define them.
// 796135f0-f0c5-11d8-0966-0800200c9a66
constexpr GUID kPbapPhonebookAccessTarget = {
    0x796135f0, 0xf0c5, 0x11d8, {0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};
// bb582b40-420c-11db-b0de-0800200c9a66
constexpr GUID kMapMessageAccessTarget = {
    0xbb582b40, 0x420c, 0x11db, {0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};
// bb582b41-420c-11db-b0de-0800200c9a66
constexpr GUID kMapMessageNotificationTarget = {
    0xbb582b41, 0x420c, 0x11db, {0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};

// RFCOMM service classes of the phone's servers, given to the transport with the target.
// 0000112f-0000-1000-8000-00805f9b34fb (PBAP PSE)
constexpr GUID kPbapServerServiceClass = {
    0x0000112f, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
// 00001132-0000-1000-8000-00805f9b34fb (MAP MAS)
constexpr GUID kMapAccessServerServiceClass = {
    0x00001132, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};

}  // namespace veltramonic
