#pragma once

// A message record made from one entry of the message listing and the bMessage fetched by its
// handle: type, direction, read or sent state and text.

#include <boost/shared_ptr.hpp>
#include <string>

#include "core/bt/map/map_listings.h"
#include "core/bt/map/sms_model.h"

namespace veltramonic {

// `ownNumber` decides the direction when the folder does not: a message whose originator is the
// phone's own number was sent from it. Parts of the bMessage that cannot be read are logged and
// left at their defaults; the record is always made.
boost::shared_ptr<SmsMessage> buildListedMessage(const MessageListingEntry& entry,
                                                 const std::string& bmsg,
                                                 const std::wstring& ownNumber);

}  // namespace veltramonic
