#pragma once

// How the client shows the library's contact records: one text line each, or a JSON object.

#include <json/value.h>

#include <string>

#include "core/bt/pbap/contact.h"

namespace veltramonic::client {

Json::Value toJson(const Contact& contact);
Json::Value toJson(const CallHistoryRecord& call);
std::string toText(const Contact& contact);
std::string toText(const CallHistoryRecord& call);

}  // namespace veltramonic::client
