#pragma once

// The MAP client session with one phone: an OBEX client toward the phone's message access
// server (requests composed by MasClient) and a notification server (MnsServer) through which
// the phone reports events. Every public operation posts a job to the session's worker
// ("SmsIoThread") and returns; jobs talk to the phone synchronously and complete on that thread.
//
// Deliberate departures from the session as first written:
// - A dropped link resets the session (the OBEX objects released, onDisconnected raised with
//   ObexErrors::TransportDisconnected), so the next connect is not answered AlreadyConnected.
//   The client's disconnection signal reaches the worker through a weak reference, so a signal
//   racing the session's destruction finds nobody and does nothing.
// - The client pointer that forceDisconnect and teardown read on the caller's thread is
//   guarded; tearingDown is atomic.
// - The iOS recovery of missed messages fetches at most kMaxRecoveredHandles handles: a larger
//   jump, or a handle that goes backwards, is logged and skipped.
// - sendMessage sends an SMS as one push per recipient and calls the completion once per
//   recipient, in order, going on after a failed push; an MMS is one push to all recipients
//   and one completion.

#include <atomic>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bt/common/bluetooth_service.h"
#include "core/bt/common/session_mailbox.h"
#include "core/bt/map/sms_model.h"
#include "core/bt/obex/i_obex_client.h"
#include "core/bt/obex/i_obex_server.h"
#include "core/common/error_codes.h"
#include "core/common/io_worker.h"
#include "core/common/mac_address.h"

namespace veltramonic {

class MasClient;
class MnsServer;
struct MapEvent;

class Sms : public IBluetoothService {
 public:
  using SmsConversationsCallback = boost::function<void(
      std::vector<boost::shared_ptr<SmsConversation>>, boost::system::error_code)>;
  using SmsMessagesCallback =
      boost::function<void(std::vector<boost::shared_ptr<SmsMessage>>, boost::system::error_code)>;
  using SmsMessageWithErrorCodeCallback =
      boost::function<void(boost::shared_ptr<SmsMessage>, boost::system::error_code)>;

  using MessageSignal = boost::signals2::signal<void(boost::shared_ptr<SmsMessage>)>;
  using StringBoolSignal = boost::signals2::signal<void(std::string, bool)>;
  using TwoStringSignal = boost::signals2::signal<void(std::string, std::string)>;
  using ThreeStringSignal = boost::signals2::signal<void(std::string, std::string, std::string)>;

  // How the session makes its OBEX objects and finds the phone's MAP service record; the
  // defaults follow the peer map (platform/peer_map.h), tests give their own.
  struct Factories {
    std::function<boost::shared_ptr<IObexClient>(const CMacAddress&)> makeClient;
    std::function<boost::shared_ptr<IObexServer>(const CMacAddress&)> makeServer;
    // The raw SDP attribute list of the phone's MAP service, when the transport's CONNECT
    // answer carries none (over TCP the peer map's maprecord= field); empty when unknown.
    std::function<std::vector<uint8_t>(const CMacAddress&)> serviceRecord;
  };
  static Factories defaultFactories();

  // Handles strictly between two inbox handles of an iOS phone that are fetched at most.
  static constexpr uint64_t kMaxRecoveredHandles = 64;

  Sms();
  explicit Sms(Factories factories);
  ~Sms() override;

  Sms(const Sms&) = delete;
  Sms& operator=(const Sms&) = delete;

  void connect(const BluetoothPeer& peer, const Completion& callback) override;
  void disconnect(const Completion& callback) override;
  // Drops the link at once on the caller's thread; the session lets go of it in a job.
  void forceDisconnect(const Completion& callback) override;
  virtual void setIos(bool ios);
  virtual void setLegacyMode(bool legacyMode);
  virtual bool getLegacyMode();
  virtual bool getSmsThroughAppDisabledFlag();
  virtual void setSmsThroughAppDisabledFlag(bool disabled);
  // type 0 SMS, 1 MMS. `body` is the message text as UTF-8 bytes. `internalHandle` and
  // `conversationId` are the host's names for the message, recorded on each sent message;
  // `flag` travels with the PUT.
  virtual void sendMessage(uint32_t type, const std::string& internalHandle,
                           const std::vector<std::string>& numbers,
                           const std::vector<uint8_t>& body, const std::string& conversationId,
                           uint64_t flag, const SmsMessageWithErrorCodeCallback& callback);
  virtual void getConvoListThroughBt(uint16_t start, uint16_t count,
                                     const SmsConversationsCallback& callback);
  virtual void getConversationThroughBt(const std::string& conversationId,
                                        const std::string& ownNumber, uint16_t idx, uint16_t count,
                                        const SmsMessagesCallback& callback);
  virtual void getMsg(const std::string& handle, const SmsMessageWithErrorCodeCallback& callback);
  virtual void setMsgReadStatus(const std::string& handle, bool read, const Completion& callback);
  virtual void deleteMsg(const std::string& handle, const Completion& callback);
  virtual uint32_t getMapSupportedFeatures();
  virtual bool isIos();
  virtual void dispatchOnIncomingMessage(boost::shared_ptr<SmsMessage> message);
  virtual void dispatchOnOutgoingMessage(boost::shared_ptr<SmsMessage> message);
  // Fetches the message `handle` and announces it as an outgoing one.
  virtual void dispatchOnNewOutgoingMessage(const std::string& handle);
  virtual void dispatchOnSendStatusChanged(const std::string& handle, bool success);
  virtual void dispatchOnDeliveryStatusChanged(const std::string& handle, bool success);
  // Offered every fetched message first; true consumes it. The session consumes none.
  virtual bool processIncomingSystemMessage(boost::shared_ptr<SmsMessage> message);

  // How far a message listing's pull has come (messages fetched of those listed), told on the
  // session's thread before the first fetch and after each; a C++ caller's progress display.
  // Not part of the exported face.
  using PullProgress = std::function<void(size_t fetched, size_t listed)>;
  void setPullProgress(PullProgress progress);

  // `appLink` is the phone's companion-app link: in legacy mode (app path not disabled, not an
  // iOS phone) the session listens to its onDisconnected from connect on, and once the app
  // is gone takes messages over MAP itself (the app path is disabled). `phone` is kept for the
  // host's reference.
  void init(boost::shared_ptr<IBluetoothService> appLink, boost::shared_ptr<BluetoothPeer> phone);

  MessageSignal onIncomingMessage;
  StringBoolSignal onSendStatusChanged;
  ThreeStringSignal onMessageShift;
  StringBoolSignal onDeliveryStatusChanged;
  MessageSignal onOutgoingMessage;
  MessageSignal onOutgoingMessageFromPc;
  TwoStringSignal onMessageDeleted;
  StringBoolSignal onReadStatusChanged;
  MessageSignal onUnexpectedSystemMessage;

 protected:
  // For a wrapper of the session (AutoReconnector): the worker its jobs run on, and the
  // teardown after which none runs (a second call only releases what is left).
  IoWorker& ioWorker() { return worker_; }
  void teardown();

 private:
  // What the OBEX objects' threads reach the session through: a weak reference to it, valid
  // until the session's destructor clears it.
  using Mailbox = SessionMailbox<Sms>;

  // Jobs (worker thread).
  void doConnect(const CMacAddress& address, const Completion& callback);
  void doDisconnect(const Completion& callback);
  void readServiceRecord(const ObexResponsePtr& response, const CMacAddress& address);
  void doGetConvoListThroughBtSafe(uint16_t start, uint16_t count,
                                   const SmsConversationsCallback& callback);
  boost::system::error_code doGetConvoListThroughBt(
      uint16_t start, uint16_t count, std::vector<boost::shared_ptr<SmsConversation>>& result);
  void doGetConversation(const std::string& conversationId, const std::string& ownNumber,
                         uint16_t idx, uint16_t count, const SmsMessagesCallback& callback);
  boost::system::error_code parseMessageListingObexResponse(
      const ObexResponsePtr& response, const std::wstring& ownNumber,
      std::vector<boost::shared_ptr<SmsMessage>>& messages);
  boost::system::error_code getMsgInternal(const std::string& handle,
                                           boost::shared_ptr<SmsMessage>& message);
  void doSendMessage(uint32_t type, const std::string& internalHandle,
                     const std::vector<std::string>& numbers, const std::vector<uint8_t>& body,
                     const std::string& conversationId, uint64_t flag,
                     const SmsMessageWithErrorCodeCallback& callback);
  boost::system::error_code pushMessage(const std::string& bmsg,
                                        const std::function<std::string()>& describe, uint64_t flag,
                                        std::string& handle);
  void doSetStatus(const std::string& handle, bool deleted, bool value, const Completion& callback);
  void parseEvent(const std::string& xml);
  void handleEvent(const MapEvent& event);
  void recoverMissedMessages(const std::string& handle);
  void fetchAndProcessMessage(const std::string& handle, bool incoming);
  void onLinkDropped(const IObexClient* client);
  void resetObex();

  // The failure of a request: NoTarget once the client has lost the phone, else `failure`.
  boost::system::error_code requestError(SmsErrors::Enum failure);
  bool connected();
  boost::shared_ptr<IObexClient> client();

  Factories factories_;
  IoWorker worker_;
  std::shared_ptr<Mailbox> mailbox_;

  // Read by forceDisconnect and teardown on the caller's thread.
  mutable std::mutex clientMutex_;
  boost::shared_ptr<IObexClient> client_;
  boost::shared_ptr<IObexServer> server_;
  std::shared_ptr<MasClient> masClient_;
  std::shared_ptr<MnsServer> mnsServer_;
  std::vector<boost::signals2::scoped_connection> connections_;

  std::atomic<uint32_t> mapSupportedFeatures_{0x1F};
  uint16_t mapVersion_ = 0;
  std::atomic<bool> legacyMode_{false};
  std::atomic<bool> smsThroughAppDisabled_{false};
  std::atomic<bool> tearingDown_{false};
  std::atomic<bool> ios_{false};
  // The handle of the last inbox NewMessage of an iOS phone.
  std::optional<uint64_t> lastIosInboxHandle_;

  std::mutex pullProgressMutex_;
  PullProgress pullProgress_;

  boost::shared_ptr<IBluetoothService> appLink_;
  boost::shared_ptr<BluetoothPeer> phone_;

  // Set by the destructor once the session is torn down. A job that hands control to the host
  // (a completion, a signal) keeps its own reference and, once this is set, touches nothing of
  // the session: the host let go of it in there, on the session's own thread.
  const std::shared_ptr<std::atomic<bool>> destroyed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace veltramonic
