#pragma once

// The MAP requests of a session, composed on its OBEX client toward the phone's message access
// server. Each returns the future of the request; the session resolves it.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/bt/obex/i_obex_client.h"

namespace veltramonic {

class MasClient {
 public:
  // Points the client at the phone's MAP message access server class.
  explicit MasClient(boost::shared_ptr<IObexClient> client);

  // CONNECT with the MAP access target, then `headers`.
  ObexResponseFuture connect(const ObexHeaderList& headers = {});
  ObexResponseFuture getConversationListing(uint16_t start, uint16_t count);
  // An empty `folder` lists the current folder; empty filters are not sent.
  ObexResponseFuture getMessagesListing(const std::string& folder, uint16_t start, uint16_t count,
                                        const std::string& originator, const std::string& recipient,
                                        const std::string& conversationId);
  ObexResponseFuture getMessage(const std::string& handle, bool attachment, uint32_t charset);
  // PUT of `bmsg` to the outbox; `flag` travels with the request.
  ObexResponseFuture pushMessage(const std::string& bmsg, uint32_t charset, uint8_t transparent,
                                 bool retry, uint64_t flag);
  ObexResponseFuture setMessageReadStatus(const std::string& handle, bool read);
  ObexResponseFuture setMessageDeletedStatus(const std::string& handle, bool deleted);
  ObexResponseFuture setNotificationRegistration(bool on);

  IObexClient& client() { return *client_; }

 private:
  ObexResponseFuture setMessageStatus(const std::string& handle, uint32_t indicator,
                                      uint32_t value);

  boost::shared_ptr<IObexClient> client_;
};

}  // namespace veltramonic
