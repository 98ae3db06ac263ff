#pragma once

// The phone's MAP message access server: one MessageServer holds the message store and the
// notification client for every link; each OBEX link gets a MasSession (its Connection Id,
// current folder and notification registration). Requests, pushes and status changes are
// reported on the control channel; the control channel's events change the store and go to
// the PC as event reports.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/phone/control_channel.h"
#include "tools/phone/map/map_documents.h"
#include "tools/phone/map/message_store.h"
#include "tools/phone/map/mns_client.h"
#include "tools/phone/obex_exchange.h"

namespace veltramonic::phone::map {

struct MessageServerProfile {
  // The conversation listing answers Bad Request to any MaxListCount but 1 (a phone the client
  // must ask conversation by conversation).
  bool conversationsOneByOne = false;
  // No conversation listing at all (Bad Request), as a MAP 1.1 phone.
  bool conversationListing = true;
  std::uint8_t masInstanceId = 0;
};

class MessageServer {
 public:
  MessageServer(MessageStore store, MessageServerProfile profile, ControlOutput& output,
                std::chrono::milliseconds mnsPatience);

  std::unique_ptr<ObexSession> openSession(std::uint64_t linkId);
  MnsClient& notifications() { return mns_; }

  // Control channel events ("event KIND key=value ..."); the answer line to send back.
  ControlLine onControlEvent(const ControlCommand& command);
  // "stored text=TEXT": how many messages the PC pushed (incoming ones aside) carry TEXT.
  ControlLine onStoredQuery(const ControlCommand& command);

 private:
  friend class MasSession;

  ObexResponse listMessages(const std::vector<std::string>& path, const ObexRequest& request);
  ObexResponse listConversations(const ObexRequest& request);
  ObexResponse getMessage(const ObexRequest& request);
  ObexResponse pushMessage(const std::vector<std::string>& path, const ObexRequest& request);
  ObexResponse setStatus(const ObexRequest& request);
  void register_(std::uint64_t linkId, bool on);
  // Sends `event` to the PC when a link has notifications on, else reports it dropped. Called
  // with mutex_ held, so that reports leave in the order the store changed.
  void notifyLocked(const EventReport& event);

  std::mutex mutex_;
  MessageStore store_;
  MessageServerProfile profile_;
  ControlOutput& output_;
  MnsClient mns_;
  std::optional<std::uint64_t> registeredLink_;
};

}  // namespace veltramonic::phone::map
