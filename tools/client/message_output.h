#pragma once

// How the client shows the library's message records: one text line each, or a JSON object.

#include <json/value.h>

#include <string>

#include "core/bt/map/sms_model.h"

namespace veltramonic::client {

Json::Value toJson(const SmsConversation& conversation);
Json::Value toJson(const SmsMessage& message);
std::string toText(const SmsConversation& conversation);
std::string toText(const SmsMessage& message);
// One compact line of JSON.
std::string jsonLine(const Json::Value& value);
// Indented JSON, for a command's one document.
std::string jsonDocument(const Json::Value& value);

}  // namespace veltramonic::client
