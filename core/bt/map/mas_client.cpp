/*
 * Wraps an IObexClient with the shapes of MAP's requests. Each method picks a name, an OBEX type
 * and application parameters, hands them to get or put, and returns the future untouched. Status
 * changes and notification registration are PUTs carrying the shared one-byte filler body, while
 * pushMessage carries the bMessage itself. The constructor sets the service class before any
 * request is made.
 */
#include "core/bt/map/mas_client.h"

#include <boost/make_shared.hpp>

#include "core/bt/obex/obex_constants.h"
#include "core/bt/obex/obex_profile_parameters.h"
#include "core/bt/obex/obex_request_headers.h"

namespace veltramonic {
namespace {

// The attributes the session reads from a message listing: subject, datetime, sender
// addressing, recipient addressing, type, read, sent.
constexpr uint32_t kMessageListingMask = 0x0000300B;
// What the phone should report in each event: the 1.2 event attributes.
constexpr uint32_t kNotificationMask = 0x0009200B;
// All 32 bits are set, used as a filter mask that selects every conversation.
constexpr uint32_t kAllConversations = 0xFFFFFFFF;

// A status PUT and the registration PUT carry a one-byte filler body: "0".
const boost::shared_ptr<const std::vector<uint8_t>> kFillerBody =
    boost::make_shared<const std::vector<uint8_t>>(1, '0');

using obex_request::headers;
using obex_request::parameter;

// The list is taken by value and appended to as a copy. The length header states 1, matching the
// single byte of kFillerBody.
ObexHeaderList withFillerBody(ObexHeaderList list) {
  list.push_back(boost::make_shared<ObexLengthHeader>(1));
  list.push_back(boost::make_shared<ObexBodyHeader>(kFillerBody));
  return list;
}

}  // namespace

MasClient::MasClient(boost::shared_ptr<IObexClient> client) : client_(std::move(client)) {
  client_->setServiceUuid(kMapAccessServerServiceClass);
}

ObexResponseFuture MasClient::connect(const ObexHeaderList& extra) {
  // The target header goes first, ahead of any caller headers.
  ObexHeaderList list{boost::make_shared<ObexTargetHeader>(kMapMessageAccessTarget)};
  list.insert(list.end(), extra.begin(), extra.end());
  return client_->connect(list);
}

ObexResponseFuture MasClient::getConversationListing(uint16_t start, uint16_t count) {
  // Start offset and count pass through unchanged, and the filter mask kAllConversations is always
  // sent.
  return client_->get("",
                      headers(kObexTypeConversationListing,
                              {parameter<MasStartOffsetParameter>(start),
                               parameter<MasMaxListCountParameter>(count),
                               parameter<MasConversationFilterMaskParameter>(kAllConversations)}),
                      0);
}

ObexResponseFuture MasClient::getMessagesListing(const std::string& folder, uint16_t start,
                                                 uint16_t count, const std::string& originator,
                                                 const std::string& recipient,
                                                 const std::string& conversationId) {
  // Offset and count always come first, then only the non-empty filters, and the attribute mask
  // last. With no filters the request has three parameters.
  ObexApplicationParameterList parameters{parameter<MasStartOffsetParameter>(start),
                                          parameter<MasMaxListCountParameter>(count)};
  if (!originator.empty()) {
    parameters.push_back(parameter<MasFilterOriginatorParameter>(originator));
  }
  if (!recipient.empty()) {
    parameters.push_back(parameter<MasFilterRecipientParameter>(recipient));
  }
  if (!conversationId.empty()) {
    parameters.push_back(parameter<MasFilterConversationIdParameter>(conversationId));
  }
  parameters.push_back(parameter<MasParameterMaskParameter>(kMessageListingMask));
  return client_->get(folder, headers(kObexTypeMessageListing, parameters), 0);
}

ObexResponseFuture MasClient::getMessage(const std::string& handle, bool attachment,
                                         uint32_t charset) {
  return client_->get(handle,
                      headers(kObexTypeMessage, {parameter<MasAttachmentParameter>(attachment),
                                                 parameter<MasCharsetParameter>(charset)}),
                      0);
}

ObexResponseFuture MasClient::pushMessage(const std::string& bmsg, uint32_t charset,
                                          uint8_t transparent, bool retry, uint64_t flag) {
  ObexHeaderList list = headers(kObexTypeMessage, {parameter<MasCharsetParameter>(charset),
                                                   parameter<MasTransparentParameter>(transparent),
                                                   parameter<MasRetryParameter>(retry)});
  // The bMessage bytes are copied into a shared buffer that the body header holds. The length
  // header is that buffer's size.
  auto body = boost::make_shared<const std::vector<uint8_t>>(bmsg.begin(), bmsg.end());
  list.push_back(boost::make_shared<ObexLengthHeader>(static_cast<uint32_t>(body->size())));
  list.push_back(boost::make_shared<ObexBodyHeader>(body));
  // The request name is "outbox". `flag` is passed as put's last argument, where every other
  // request passes 0.
  return client_->put("outbox", list, flag);
}

ObexResponseFuture MasClient::setMessageStatus(const std::string& handle, uint32_t indicator,
                                               uint32_t value) {
  // The handle is the request name. Indicator and value are the two status parameters, followed by
  // the filler body.
  return client_->put(handle,
                      withFillerBody(headers(kObexTypeMessageStatus,
                                             {parameter<MasStatusIndicatorParameter>(indicator),
                                              parameter<MasStatusValueParameter>(value)})),
                      0);
}

ObexResponseFuture MasClient::setMessageReadStatus(const std::string& handle, bool read) {
  // Indicator 0 is used for the read state and 1 for deleted; true sends value 1 and false sends
  // 0.
  return setMessageStatus(handle, 0, read ? 1 : 0);
}

ObexResponseFuture MasClient::setMessageDeletedStatus(const std::string& handle, bool deleted) {
  return setMessageStatus(handle, 1, deleted ? 1 : 0);
}

ObexResponseFuture MasClient::setNotificationRegistration(bool on) {
  // Registration is a PUT with an empty name, and kNotificationMask is sent whether registration
  // is turned on or off.
  return client_->put(
      "",
      withFillerBody(headers(kObexTypeNotificationRegistration,
                             {parameter<MasNotificationStatusParameter>(on),
                              parameter<MasParameterMaskParameter>(kNotificationMask)})),
      0);
}

}  // namespace veltramonic
