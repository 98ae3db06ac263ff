/*
 * Runs a MAP session with a phone for SMS and MMS: it opens an OBEX client to the phone's message
 * access service and publishes a notification server, then lists conversations, reads, sends,
 * marks and deletes messages, and turns the phone's event reports into the host's callbacks. Each
 * public request is posted to one worker thread, where its do* method blocks on each OBEX answer
 * in turn. Event reports and link drops come in on other threads and reach the worker through the
 * mailbox. The client pointer, the one member read off the worker, is guarded by its mutex.
 * resetObex drops client, MAS client, MNS server and signal connections together, and after that
 * requests answer NotConnected.
 */
#include "core/bt/map/sms.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/make_shared.hpp>
#include <cinttypes>
#include <stdexcept>

#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/bt/map/bmsg_builder.h"
#include "core/bt/map/listed_message.h"
#include "core/bt/map/map_listings.h"
#include "core/bt/map/mas_client.h"
#include "core/bt/map/mns_phone_listener.h"
#include "core/bt/map/mns_server.h"
#include "core/bt/map/sms_parser.h"
#include "core/bt/obex/bluez_obex_server.h"
#include "core/bt/obex/uwp_obex_client.h"
#include "core/bt/obex/uwp_obex_server.h"
#include "core/common/logging.h"
#include "core/common/text_encoding.h"
#include "platform/obex/obex_server.h"
#include "platform/obex/obex_settings_environment.h"
#include "platform/peer_map.h"

namespace veltramonic {
namespace {

// OBEX response codes compared with responseCode; kBadRequest and kNotAcceptable only tell apart
// the answers to the conversation-listing probe.
constexpr uint32_t kSuccess = 0x20;
constexpr uint32_t kBadRequest = 0x40;
constexpr uint32_t kNotAcceptable = 0x46;
// The map version assumed when the profile list of the record cannot be parsed; versions below
// kConvoListingMapVersion keep kDefaultFeatures.
constexpr uint16_t kDefaultMapVersion = 0x0100;
constexpr uint16_t kConvoListingMapVersion = 0x0102;
constexpr uint32_t kDefaultFeatures = 0x1F;
constexpr uint32_t kCharsetUtf8 = 1;
// The unregistration at disconnect resolves its answer with this argument.
constexpr int kUnregisterTimeout = 100;

// An empty error_code, which the callers test as false and hand to the host as success.
boost::system::error_code success() {
  return {};
}

// The Name header of a push answer: UTF-16BE with its NUL pair.
std::string handleFromName(const ObexBytes& name) {
  // A push answer without a Name header gives an empty handle, which pushMessage reports as
  // SmsSendFailure.
  if (!name) {
    return {};
  }
  std::u16string units;
  // Units are read two bytes at a time, high byte first, so an odd last byte is dropped; the first
  // zero unit ends the name. Example: bytes 00 31 00 32 00 00 give "12".
  for (size_t i = 0; i + 1 < name->size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(((*name)[i] << 8) | (*name)[i + 1]);
    if (unit == 0) {
      break;
    }
    units.push_back(unit);
  }
  return wideToUtf8(utf16ToWide(units));
}

// Callers check response->body before calling this, since the body is dereferenced without a test.
std::string bodyText(const ObexResponsePtr& response) {
  return std::string(response->body->begin(), response->body->end());
}

// A decimal handle of an iOS phone.
uint64_t decimalHandle(const std::string& handle) {
  // A check for the empty string and for any non-digit runs first, so stoull never sees a sign,
  // spaces or a leading prefix, and "0" is accepted.
  if (handle.empty() || handle.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument("not a decimal handle: '" + handle + "'");
  }
  // Digits only: stoull throws std::out_of_range past 64 bits.
  return std::stoull(handle, nullptr, 10);
}

}  // namespace

// The three factories are swapped in through the Sms(Factories) constructor; the default one
// builds the platform OBEX client and server and reads the stored service record.
Sms::Factories Sms::defaultFactories() {
  Factories factories;
  factories.makeClient = [](const CMacAddress& address) -> boost::shared_ptr<IObexClient> {
    return boost::make_shared<uwp_osal::UwpObexClient>(address);
  };
  factories.makeServer = [](const CMacAddress& address) -> boost::shared_ptr<IObexServer> {
    const uint64_t phone = address.getUllAddress();
    // The BlueZ server is chosen per phone address; every other phone gets the UWP server, built
    // from a listener when one can be had.
    if (BluezObexServer::servesPhone(phone)) {
      // A phone over Bluetooth finds the service through the record BlueZ publishes.
      return boost::make_shared<BluezObexServer>(phone, BluezObexServer::settingsFromEnvironment());
    }
    const platform::ObexSettings settings = platform::obexSettingsFromEnvironment();
    boost::system::error_code error;
    std::unique_ptr<MnsPhoneListener> listener = MnsPhoneListener::forPhone(phone, error);
    if (!listener) {
      // The map could not be had (logged): the peer's own server fails its publication the
      // same way, and the connect reports it.
      return boost::make_shared<uwp_osal::UwpObexServer>(
          platform::ObexServer::forPeer(phone, settings));
    }
    return boost::make_shared<uwp_osal::UwpObexServer>(
        platform::ObexServer::forListener(std::move(listener), settings));
  };
  // The lookup error is not checked: a map that could not be read, or a phone without an entry,
  // gives an empty record, and readServiceRecord then keeps the stored version and features.
  factories.serviceRecord = [](const CMacAddress& address) {
    boost::system::error_code error;
    const platform::PeerMap map = platform::PeerMap::fromEnvironment(error);
    const platform::PeerEndpoints* entry = map.find(address.getUllAddress());
    return entry != nullptr ? entry->mapRecord : std::vector<uint8_t>();
  };
  return factories;
}

Sms::Sms() : Sms(defaultFactories()) {}

Sms::Sms(Factories factories)
    : factories_(std::move(factories)),
      worker_("SmsIoThread", IoWorker::RunLoop::kPlain),
      mailbox_(std::make_shared<Mailbox>(*this, worker_)) {}

// teardown runs first so that queued jobs finish before the flag is set; any send loop that copied
// destroyed_ then sees true at its next check.
Sms::~Sms() {
  VLT_TRACE_FUNCTION();
  teardown();
  destroyed_->store(true);
}

void Sms::teardown() {
  VLT_TRACE_FUNCTION();
  // Set before anything else, so loops on the worker (message fetches, conversation fallback,
  // event lists, recovery) stop at their next check.
  tearingDown_ = true;
  // A request in hand fails at once, and the loops stop at their next check.
  if (const boost::shared_ptr<IObexClient> current = client()) {
    current->close();
  }
  // Closing the mailbox stops events and link drops still on their way from being run against the
  // session.
  mailbox_->close();
  // Queued jobs still run (and complete with errors), then the worker ends.
  worker_.drainAndStop(VLT_FUNCTION_NAME());
  resetObex();
}

boost::shared_ptr<IObexClient> Sms::client() {
  std::lock_guard<std::mutex> lock(clientMutex_);
  return client_;
}

bool Sms::connected() {
  const boost::shared_ptr<IObexClient> current = client();
  return current && current->isConnected();
}

boost::system::error_code Sms::requestError(SmsErrors::Enum failure) {
  return connected() ? SmsErrors::code(failure) : SmsErrors::code(SmsErrors::NoTarget);
}

// masClient_ goes first and server_ last, after the MNS server that uses it has been stopped;
// signal connections are cut before the client and server that raise them are released.
void Sms::resetObex() {
  masClient_.reset();
  if (mnsServer_) {
    mnsServer_->stop();
    mnsServer_.reset();
  }
  connections_.clear();
  boost::shared_ptr<IObexClient> released;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    // The swap empties client_ under the lock, so other threads see no client from here on, while
    // the old client stays alive in released.
    released.swap(client_);
  }
  // Released outside the lock: the client's destructor waits for its own thread.
  released.reset();
  server_.reset();
}

// ---- connect, disconnect -----------------------------------------------------------------

void Sms::connect(const BluetoothPeer& peer, const Completion& callback) {
  const CMacAddress address = peer.address();
  // Only the address is captured: the peer object may be gone by the time the worker runs
  // doConnect.
  worker_.post([this, address, callback] { doConnect(address, callback); });
}

void Sms::doConnect(const CMacAddress& address, const Completion& callback) {
  // A second connect without a disconnect, or before a failed one has been reset, is refused
  // without touching the current objects.
  if (client() || server_) {
    callback(ServiceErrors::code(ServiceErrors::AlreadyConnected));
    return;
  }
  boost::shared_ptr<IObexClient> client = factories_.makeClient(address);
  server_ = factories_.makeServer(address);
  {
    // client_ is set before the MAS client and server are wired, so the signal handlers and
    // client() already see the new link.
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_ = client;
  }
  masClient_ = std::make_shared<MasClient>(client);
  mnsServer_ = std::make_shared<MnsServer>(server_);

  const std::weak_ptr<Mailbox> mailbox = mailbox_;
  // The raw pointer is compared, never dereferenced, in onLinkDropped, so a drop signalled by a
  // client that has since been replaced is ignored.
  const IObexClient* link = client.get();
  // The event handler holds only a weak pointer to the mailbox, so a report that arrives after
  // teardown or destruction goes nowhere.
  connections_.emplace_back(mnsServer_->onEvent().connect([mailbox](const std::string& xml) {
    Mailbox::post(mailbox, [xml](Sms& session) { session.parseEvent(xml); });
  }));
  connections_.emplace_back(client->onDisconnected.connect([mailbox, link](auto) {
    Mailbox::post(mailbox, [link](Sms& session) { session.onLinkDropped(link); });
  }));
  // The flag is shared by copy with the handler, so only the first client connection of this
  // session is logged.
  auto firstConnection = std::make_shared<std::atomic<bool>>(true);
  connections_.emplace_back(server_->onClientConnected.connect([firstConnection] {
    if (firstConnection->exchange(false)) {
      // The transport does not hand its descriptor up: -1 stands for it.
      VLT_LOG_AS("veltramonic::Sms::doConnect", kLogInfo, "obex server connected, fd=%d", -1);
    }
  }));
  // The conditions are checked once, at connect time: the app link's drop is watched only for a
  // non-iOS phone in legacy mode whose app path is still enabled.
  if (!smsThroughAppDisabled_ && legacyMode_ && !ios_ && appLink_) {
    connections_.emplace_back(appLink_->onDisconnected.connect([mailbox](auto) {
      Mailbox::post(mailbox, [](Sms& session) {
        VLT_LOG_AS("veltramonic::Sms::doConnect", kLogInfo,
                   "the app link is gone: messages come over MAP now");
        // Set on the worker through the mailbox, where handleEvent reads it to decide whether new
        // messages are fetched over MAP.
        session.smsThroughAppDisabled_ = true;
      });
    }));
  }

  // The notification server is started and published before the MAS connect; if this fails,
  // everything built above is released and the server's error goes to the host.
  if (const boost::system::error_code error = mnsServer_->start()) {
    resetObex();
    callback(error);
    return;
  }

  VLT_LOG(kLogInfo, "before mTarget->connect()");
  ObexResponseFuture future = masClient_->connect();
  // The second argument is 0 here as in the other requests; only the unregistration at disconnect
  // passes another value.
  const ObexResponsePtr response = client->tryGetObexResponse(future, 0);
  // No answer at all reports ConnectionFailure, an answer with any other code reports
  // ConnectionRejected; either way the session is reset so the next connect is allowed.
  if (!response || response->responseCode != kSuccess) {
    VLT_LOG(kLogError, "connection failed, rejected=%d", response ? 1 : 0);
    resetObex();
    callback(ServiceErrors::code(response ? ServiceErrors::ConnectionRejected
                                          : ServiceErrors::ConnectionFailure));
    return;
  }
  VLT_LOG(kLogInfo, "connection succeeded");
  // A failed folder change is only logged; the connect still completes with success.
  if (client->setPath({"telecom", "msg"})) {
    VLT_LOG(kLogInfo, "set path succeeded.");
  } else {
    VLT_LOG(kLogWarning, "Failed to set path.");
  }

  readServiceRecord(response, address);

  // Registration asks the phone to connect to the published server and push its event reports; if
  // it fails, the connect still succeeds but no events will come.
  ObexResponseFuture registration = masClient_->setNotificationRegistration(true);
  const ObexResponsePtr registered = client->tryGetObexResponse(registration, 0);
  if (registered && registered->responseCode == kSuccess) {
    VLT_LOG(kLogInfo, "notification registered successfully.");
  } else {
    VLT_LOG(kLogError, "failed to register notification.");
  }
  callback(success());
}

void Sms::readServiceRecord(const ObexResponsePtr& response, const CMacAddress& address) {
  std::vector<uint8_t> record;
  // The attributes carried by the connect answer win over the stored record from the factory.
  if (response->serviceAttributes && !response->serviceAttributes->empty()) {
    record = *response->serviceAttributes;
  } else if (factories_.serviceRecord) {
    record = factories_.serviceRecord(address);
  }
  if (record.empty()) {
    return;  // the stored features keep their value
  }
  SdpBluetoothProfileDescriptorListAttribute profiles;
  // parse returns a truthy result on failure here, so the failure branch comes first.
  if (profiles.parse(record.data(), record.size())) {
    VLT_LOG(kLogWarning, "ERROR Failed to parse MapVersion. Ignoring and assuming 0x0100");
    mapVersion_ = kDefaultMapVersion;
  } else {
    mapVersion_ = profiles.value().descriptor0.version;
  }
  uint32_t features = kDefaultFeatures;
  // Features are read only from version 0x0102 on. Example: a record with version 0x0101 leaves
  // 0x1F, a record with 0x0104 whose features fail to parse also leaves 0x1F.
  if (mapVersion_ >= kConvoListingMapVersion) {
    SdpMapSupportedFeaturesAttribute attribute;
    if (attribute.parse(record.data(), record.size())) {
      VLT_LOG(kLogWarning, "Failed to parse MapSupportedFeatures [IGNORED]");
    } else {
      features = attribute.value();
    }
  } else {
    VLT_LOG(kLogInfo, "MapVersion is 0x%04X. Not parsing MapSupportedFeatures", mapVersion_);
  }
  // mapSupportedFeatures_ is overwritten on every connect that finds a record, and is left as it
  // was when none is found.
  mapSupportedFeatures_ = features;

  // Only version 0x0102 is probed with a one-entry conversation listing; the answer is logged and
  // changes no state.
  if (mapVersion_ == kConvoListingMapVersion) {
    ObexResponseFuture probe = masClient_->getConversationListing(0, 1);
    const ObexResponsePtr answer = client()->tryGetTextObexResponse(probe, 0);
    if (answer && (answer->responseCode == kNotAcceptable || answer->responseCode == kBadRequest)) {
      VLT_LOG(kLogInfo, "Conversation through BT is not supported");
    }
  }
}

void Sms::disconnect(const Completion& callback) {
  worker_.post([this, callback] { doDisconnect(callback); });
}

void Sms::doDisconnect(const Completion& callback) {
  const boost::shared_ptr<IObexClient> current = client();
  if (current) {
    try {
      // The notification registration is cancelled before the OBEX disconnect, and a failed
      // cancellation does not stop the disconnect.
      ObexResponseFuture future = masClient_->setNotificationRegistration(false);
      const ObexResponsePtr answer = current->tryGetObexResponse(future, kUnregisterTimeout);
      if (!answer || answer->responseCode != kSuccess) {
        VLT_LOG(kLogWarning, "failed to unregister notifications");
      }
      current->disconnect();
    } catch (...) {
      VLT_LOG(kLogError, "Exception !!!");
      callback(ServiceErrors::code(ServiceErrors::DisconnectionException));
      return;
    }
  }
  resetObex();
  callback(success());
}

void Sms::forceDisconnect(const Completion& callback) {
  const boost::shared_ptr<IObexClient> current = client();
  if (current) {
    // Called on the caller's thread, not the worker, so a request blocked on the worker sees its
    // link go at once.
    current->disconnect();
  }
  // The link is gone without a disconnection signal: the session lets go of it, so that the
  // next connect is not refused.
  worker_.post([this, current, callback] {
    // The reset runs only if the client is still the one disconnected above; a session reconnected
    // in between keeps its new client.
    if (current && client() == current) {
      resetObex();
    }
    callback(success());
  });
}

void Sms::onLinkDropped(const IObexClient* link) {
  // A drop of a link the session has already let go (or replaced) is old news.
  if (client().get() != link || link == nullptr) {
    return;
  }
  VLT_LOG(kLogWarning, "the link to the phone dropped: the session is reset");
  resetObex();
  // Only drops the session did not ask for reach the host; doDisconnect and forceDisconnect reset
  // without this report.
  dispatchOnDisconnected(ObexErrors::code(ObexErrors::TransportDisconnected));
}

// ---- flags ---------------------------------------------------------------------------------

void Sms::setPullProgress(PullProgress progress) {
  // pullProgress_ is copied out under this mutex in parseMessageListingObexResponse, so the host
  // may replace it from any thread.
  std::lock_guard<std::mutex> lock(pullProgressMutex_);
  pullProgress_ = std::move(progress);
}

void Sms::setIos(bool ios) {
  ios_ = ios;
}
bool Sms::isIos() {
  return ios_;
}
void Sms::setLegacyMode(bool legacyMode) {
  legacyMode_ = legacyMode;
}
bool Sms::getLegacyMode() {
  return legacyMode_;
}
bool Sms::getSmsThroughAppDisabledFlag() {
  return smsThroughAppDisabled_;
}
void Sms::setSmsThroughAppDisabledFlag(bool disabled) {
  VLT_LOG(kLogInfo, "appDisabled=%d", disabled ? 1 : 0);
  smsThroughAppDisabled_ = disabled;
}
uint32_t Sms::getMapSupportedFeatures() {
  return mapSupportedFeatures_;
}

void Sms::init(boost::shared_ptr<IBluetoothService> appLink,
               boost::shared_ptr<BluetoothPeer> phone) {
  // The assignment is made on the worker thread, where doConnect reads appLink_ and the flags.
  worker_.call([&] {
    appLink_ = std::move(appLink);
    phone_ = std::move(phone);
  });
}

// ---- conversations -------------------------------------------------------------------------

void Sms::getConvoListThroughBt(uint16_t start, uint16_t count,
                                const SmsConversationsCallback& callback) {
  worker_.post(
      [this, start, count, callback] { doGetConvoListThroughBtSafe(start, count, callback); });
}

void Sms::doGetConvoListThroughBtSafe(uint16_t start, uint16_t count,
                                      const SmsConversationsCallback& callback) {
  std::vector<boost::shared_ptr<SmsConversation>> conversations;
  // Only a missing client is checked here; a client that is no longer connected goes through the
  // request and fails there.
  if (!client()) {
    VLT_LOG(kLogError, "Not connected");
    callback(conversations, ServiceErrors::code(ServiceErrors::NotConnected));
    return;
  }
  boost::system::error_code error = doGetConvoListThroughBt(start, count, conversations);
  // Only RequestFailure (no answer or a non-success code) falls back to asking one entry at a
  // time; a parse error or success goes straight to the host.
  if (error != SmsErrors::code(SmsErrors::RequestFailure)) {
    callback(conversations, error);
    return;
  }
  VLT_LOG(kLogInfo, "Trying to get the conversations one by one");
  conversations.clear();
  // In 32 bits: start + count may pass 65535, where a 16-bit offset would wrap back to 0.
  const uint32_t end = std::min<uint32_t>(uint32_t{start} + count, 0x10000);
  for (uint32_t offset = start; offset < end; ++offset) {
    if (tearingDown_ || !connected()) {
      break;
    }
    const size_t before = conversations.size();
    // A successful answer that adds nothing is taken as the end of the list; a failed single fetch
    // is skipped and the next offset is tried.
    if (!doGetConvoListThroughBt(static_cast<uint16_t>(offset), 1, conversations) &&
        conversations.size() == before) {
      break;  // the end of the list
    }
  }
  // The fallback reports success as soon as any conversation was gathered, even if some offsets
  // failed.
  callback(conversations,
           conversations.empty() ? SmsErrors::code(SmsErrors::RequestFailure) : success());
}

boost::system::error_code Sms::doGetConvoListThroughBt(
    uint16_t start, uint16_t count, std::vector<boost::shared_ptr<SmsConversation>>& result) {
  const boost::shared_ptr<IObexClient> current = client();
  if (!current) {
    return ServiceErrors::code(ServiceErrors::NotConnected);
  }
  VLT_LOG(kLogDebug, "OBEX started");
  ObexResponseFuture future = masClient_->getConversationListing(start, count);
  const ObexResponsePtr response = current->tryGetTextObexResponse(future, 0);
  VLT_LOG(kLogDebug, "OBEX completed");
  if (!response) {
    VLT_LOG(kLogError, "failed, res is NULL");
    return SmsErrors::code(SmsErrors::RequestFailure);
  }
  if (response->responseCode != kSuccess) {
    VLT_LOG(kLogError, "failed, response code: %d", static_cast<int>(response->responseCode));
    return SmsErrors::code(SmsErrors::RequestFailure);
  }
  // A success answer with no body counts as an empty listing, not as a failure.
  if (!response->body) {
    return success();  // an empty listing
  }
  return SmsParser::parseConvoListXml(bodyText(response), result);
}

// ---- messages of a conversation, one message -------------------------------------------------

void Sms::getConversationThroughBt(const std::string& conversationId, const std::string& ownNumber,
                                   uint16_t idx, uint16_t count,
                                   const SmsMessagesCallback& callback) {
  VLT_LOG_PRIVATE(kLogInfo, "conversationId='%s', ownNumber='%s', idx=%d, count=%d",
                  conversationId.c_str(), ownNumber.c_str(), idx, count);
  worker_.post([this, conversationId, ownNumber, idx, count, callback] {
    doGetConversation(conversationId, ownNumber, idx, count, callback);
  });
}

void Sms::doGetConversation(const std::string& conversationId, const std::string& ownNumber,
                            uint16_t idx, uint16_t count, const SmsMessagesCallback& callback) {
  std::vector<boost::shared_ptr<SmsMessage>> messages;
  const boost::shared_ptr<IObexClient> current = client();
  if (!current) {
    VLT_LOG(kLogError, "Not connected");
    callback(messages, ServiceErrors::code(ServiceErrors::NotConnected));
    return;
  }
  VLT_LOG(kLogDebug, "OBEX started");
  // The listing is filtered by conversation id only; idx and count page through that
  // conversation's messages.
  ObexResponseFuture future =
      masClient_->getMessagesListing("", idx, count, "", "", conversationId);
  const ObexResponsePtr response = current->tryGetTextObexResponse(future, 0);
  VLT_LOG(kLogDebug, "OBEX completed");
  const boost::system::error_code error =
      parseMessageListingObexResponse(response, utf8ToWide(ownNumber), messages);
  callback(messages, error);
}

boost::system::error_code Sms::parseMessageListingObexResponse(
    const ObexResponsePtr& response, const std::wstring& ownNumber,
    std::vector<boost::shared_ptr<SmsMessage>>& messages) {
  // requestError reports NoTarget rather than RequestFailure when the link is down, so the host
  // can tell a lost phone from a refused request.
  if (!response) {
    VLT_LOG(kLogError, "failed, res is NULL");
    return requestError(SmsErrors::RequestFailure);
  }
  if (response->responseCode != kSuccess) {
    VLT_LOG(kLogError, "failed, response code: %d", static_cast<int>(response->responseCode));
    return requestError(SmsErrors::RequestFailure);
  }
  if (!response->body) {
    VLT_LOG(kLogError, "failed, no body");
    return requestError(SmsErrors::RequestFailure);
  }
  VLT_LOG(kLogDebug, "getMessagesListing() succeeded.");
  std::vector<MessageListingEntry> entries;
  if (const boost::system::error_code error = parseMessageListingXml(bodyText(response), entries)) {
    VLT_LOG(kLogError, "error %d parsing xml", error.value());
    // A malformed listing is reported as InvalidResponse without a check of the link.
    return SmsErrors::code(SmsErrors::InvalidResponse);
  }
  const boost::shared_ptr<IObexClient> current = client();
  PullProgress progress;
  {
    std::lock_guard<std::mutex> lock(pullProgressMutex_);
    // The callback is copied out under the lock and called without it, so it may call
    // setPullProgress itself.
    progress = pullProgress_;
  }
  if (progress) {
    // Progress is first reported as 0 of n, then as k of n after each message; an empty listing
    // only gives 0 of 0.
    progress(0, entries.size());
  }
  for (const MessageListingEntry& entry : entries) {
    // current was taken once before the loop, so a reset during the loop does not stop it; only
    // teardown does.
    if (tearingDown_ || !current) {
      break;
    }
    ObexResponseFuture future = masClient_->getMessage(entry.handle, true, kCharsetUtf8);
    const ObexResponsePtr bmsg = current->tryGetTextObexResponse(future, 0);
    std::string text;
    if (!bmsg) {
      VLT_LOG(kLogError, "getMessage failed, res is NULL");
    } else if (bmsg->responseCode != kSuccess) {
      VLT_LOG(kLogError, "getMessage failed, response code: %d",
              static_cast<int>(bmsg->responseCode));
    } else if (!bmsg->body) {
      VLT_LOG(kLogError, "getMessage failed, body is NULL");
    } else {
      text = bodyText(bmsg);
      VLT_LOG_PRIVATE(kLogDebug, "getMessage() succeeded. res: '%s'", text.c_str());
    }
    // A message whose fetch failed is still added, built from its listing entry and an empty text,
    // so the result keeps one message per listing entry.
    messages.push_back(buildListedMessage(entry, text, ownNumber));
    if (progress) {
      progress(messages.size(), entries.size());
    }
  }
  // Success is returned even when teardown cut the loop short or some fetches failed.
  return success();
}

void Sms::getMsg(const std::string& handle, const SmsMessageWithErrorCodeCallback& callback) {
  worker_.post([this, handle, callback] {
    boost::shared_ptr<SmsMessage> message;
    const boost::system::error_code error = getMsgInternal(handle, message);
    callback(message, error);
  });
}

boost::system::error_code Sms::getMsgInternal(const std::string& handle,
                                              boost::shared_ptr<SmsMessage>& message) {
  // Shared by getMsg and the event path (fetchAndProcessMessage), and runs on the worker in both
  // cases.
  const boost::shared_ptr<IObexClient> current = client();
  if (!current) {
    VLT_LOG(kLogError, "Not connected");
    return ServiceErrors::code(ServiceErrors::NotConnected);
  }
  VLT_LOG(kLogInfo, "handle=%s", handle.c_str());
  VLT_LOG(kLogDebug, "OBEX started");
  ObexResponseFuture future = masClient_->getMessage(handle, true, kCharsetUtf8);
  const ObexResponsePtr response = current->tryGetTextObexResponse(future, 0);
  VLT_LOG(kLogDebug, "OBEX completed");
  if (!response) {
    VLT_LOG(kLogError, "getMessage failed, res is NULL");
    // Only a missing answer is checked against the link; a refusal or an empty body is always
    // RequestFailure.
    return requestError(SmsErrors::RequestFailure);
  }
  if (response->responseCode != kSuccess) {
    VLT_LOG(kLogError, "getMessage failed, response code: %d",
            static_cast<int>(response->responseCode));
    return SmsErrors::code(SmsErrors::RequestFailure);
  }
  if (!response->body) {
    VLT_LOG(kLogError, "getMessage failed, body is NULL");
    return SmsErrors::code(SmsErrors::RequestFailure);
  }
  const std::string bmsg = bodyText(response);
  VLT_LOG_PRIVATE(kLogDebug, "getMessage() succeeded. res: '%s'", bmsg.c_str());
  MessageListingEntry entry;
  entry.handle = handle;
  // The entry carries nothing but the handle, so buildListedMessage builds the message from the
  // bMessage text, with no own number to compare against.
  message = buildListedMessage(entry, bmsg, std::wstring());
  return success();
}

// ---- sending -------------------------------------------------------------------------------

void Sms::sendMessage(uint32_t type, const std::string& internalHandle,
                      const std::vector<std::string>& numbers, const std::vector<uint8_t>& body,
                      const std::string& conversationId, uint64_t flag,
                      const SmsMessageWithErrorCodeCallback& callback) {
  worker_.post([this, type, internalHandle, numbers, body, conversationId, flag, callback] {
    doSendMessage(type, internalHandle, numbers, body, conversationId, flag, callback);
  });
}

void Sms::doSendMessage(uint32_t type, const std::string& internalHandle,
                        const std::vector<std::string>& numbers, const std::vector<uint8_t>& body,
                        const std::string& conversationId, uint64_t flag,
                        const SmsMessageWithErrorCodeCallback& callback) {
  if (!client()) {
    VLT_LOG(kLogError, "Not connected");
    callback(nullptr, ServiceErrors::code(ServiceErrors::NotConnected));
    return;
  }
  // Any other type is refused before the numbers are looked at.
  if (type != SMS_TYPE_SMS && type != SMS_TYPE_MMS) {
    VLT_LOG(kLogError, "Invalid msg type=%d", static_cast<int>(type));
    callback(nullptr, SmsErrors::code(SmsErrors::InvalidParameter));
    return;
  }
  std::vector<std::string> recipients;
  // Numbers are trimmed and blank ones dropped. Example: " 123 ", "" and "456" give "123" and
  // "456".
  for (const std::string& number : numbers) {
    const std::string trimmed = boost::algorithm::trim_copy(number);
    if (!trimmed.empty()) {
      recipients.push_back(trimmed);
    }
  }
  if (recipients.empty()) {
    VLT_LOG(kLogError, "Invalid numbers");
    callback(nullptr, SmsErrors::code(SmsErrors::InvalidParameter));
    return;
  }
  const std::string text(body.begin(), body.end());
  const bool mms = type == SMS_TYPE_MMS;
  // The host's names for the message go with each push, for its log line.
  const std::function<std::string()> describe = [this, internalHandle, conversationId] {
    return "session=" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
           " internal=" + internalHandle + " conversation=" + conversationId;
  };
  // An SMS goes to each number on its own, an MMS to all of them together.
  std::vector<std::vector<std::string>> pushes;
  // Example: recipients "123" and "456" give one push to both for an MMS, but two pushes, one per
  // number, for an SMS, and the callback is then called once per push.
  if (mms) {
    pushes.push_back(recipients);
  } else {
    for (const std::string& number : recipients) {
      pushes.push_back({number});
    }
  }
  // The host may let go of the session in a completion or in onOutgoingMessage: the pushes
  // left are then neither made nor reported.
  const std::shared_ptr<std::atomic<bool>> destroyed = destroyed_;
  for (const std::vector<std::string>& to : pushes) {
    if (destroyed->load()) {
      return;
    }
    std::string bmsg;
    boost::system::error_code error = BmsgBuilder::buildSendBmsg(text, to, mms, bmsg);
    std::string handle;
    if (!error) {
      error = pushMessage(bmsg, describe, flag, handle);
    }
    // A build or push failure is reported for this push only, and the loop goes on with the next
    // one.
    if (error) {
      callback(nullptr, error);
      continue;  // the other recipients still get theirs
    }
    auto message = boost::make_shared<SmsMessage>();
    message->incoming = false;
    // The message is reported as not yet sent; the phone's SendingSuccess or SendingFailure event
    // later gives its outcome through onSendStatusChanged.
    message->status = SMS_STATUS_OUTGOING_NOT_SENT;
    message->type = mms ? SMS_TYPE_MMS : SMS_TYPE_SMS;
    message->handle = handle;
    message->handleInternal = internalHandle;
    message->conversationId = conversationId;
    message->text = utf8ToWide(text);
    std::wstring joined;
    for (const std::string& number : to) {
      message->conversationNumbers.push_back(number);
      // Numbers are joined with ';'. Example: "123" and "456" give "123;456".
      joined += (joined.empty() ? L"" : L";") + utf8ToWide(number);
    }
    message->receiverNumber = joined;
    VLT_LOG_PRIVATE(kLogInfo, "sent %s to number=%s, handle=%s", mms ? "mms" : "sms",
                    wideToUtf8(joined).c_str(), handle.c_str());
    dispatchOnOutgoingMessage(message);
    // The host's onOutgoingMessage may have destroyed the session, so the flag is checked again
    // before this callback is made.
    if (destroyed->load()) {
      return;
    }
    callback(message, success());
  }
}

boost::system::error_code Sms::pushMessage(const std::string& bmsg,
                                           const std::function<std::string()>& describe,
                                           uint64_t flag, std::string& handle) {
  const boost::shared_ptr<IObexClient> current = client();
  if (!current) {
    return ServiceErrors::code(ServiceErrors::NotConnected);
  }
  VLT_LOG_PRIVATE(kLogDebug, "%s", describe().c_str());
  ObexResponseFuture future = masClient_->pushMessage(bmsg, kCharsetUtf8, 0, true, flag);
  const ObexResponsePtr response = current->tryGetObexResponse(future, 0);
  // The handle is the message handle given back in the Name header of a success answer; any other
  // answer, or a success without a name, leaves it empty and counts as a failed send.
  handle = response && response->responseCode == kSuccess ? handleFromName(response->name) : "";
  if (handle.empty()) {
    VLT_LOG(kLogError, "Send failed");
    return SmsErrors::code(SmsErrors::SmsSendFailure);
  }
  VLT_LOG(kLogInfo, "sent, handle=%s", handle.c_str());
  return success();
}

// ---- status --------------------------------------------------------------------------------

void Sms::setMsgReadStatus(const std::string& handle, bool read, const Completion& callback) {
  // A read-status change and a delete share doSetStatus, told apart by the deleted flag.
  worker_.post([this, handle, read, callback] { doSetStatus(handle, false, read, callback); });
}

void Sms::deleteMsg(const std::string& handle, const Completion& callback) {
  // A delete always sets the deleted status to true; there is no undelete path here.
  worker_.post([this, handle, callback] { doSetStatus(handle, true, true, callback); });
}

void Sms::doSetStatus(const std::string& handle, bool deleted, bool value,
                      const Completion& callback) {
  const boost::shared_ptr<IObexClient> current = client();
  if (!current) {
    VLT_LOG(kLogError, "Not connected");
    callback(ServiceErrors::code(ServiceErrors::NotConnected));
    return;
  }
  VLT_LOG(kLogDebug, "OBEX started");
  ObexResponseFuture future = deleted ? masClient_->setMessageDeletedStatus(handle, value)
                                      : masClient_->setMessageReadStatus(handle, value);
  const ObexResponsePtr response = current->tryGetObexResponse(future, 0);
  VLT_LOG(kLogDebug, "OBEX completed");
  if (response && response->responseCode == kSuccess) {
    if (deleted) {
      VLT_LOG(kLogInfo, "setMessageDeletedStatus() succeeded.");
    } else {
      VLT_LOG(kLogInfo, "setMessageReadStatus() succeeded.");
    }
    callback(success());
    return;
  }
  if (deleted) {
    VLT_LOG(kLogError, "setMessageDeletedStatus() failed.");
  } else {
    VLT_LOG(kLogError, "setMessageReadStatus() failed, error code is %d.",
            response ? static_cast<int>(response->responseCode) : -1);
  }
  // Both failures go through requestError, so a lost link is reported as NoTarget.
  callback(requestError(SmsErrors::RequestFailure));
}

// ---- events --------------------------------------------------------------------------------

void Sms::parseEvent(const std::string& xml) {
  // Reports still queued in the mailbox at teardown are dropped here.
  if (tearingDown_) {
    return;
  }
  if (!client()) {
    VLT_LOG(kLogWarning, "event dropped: %s",
            ServiceErrors::code(ServiceErrors::NotConnected).message().c_str());
    return;
  }
  std::vector<MapEvent> events;
  // A report that fails to parse is dropped whole and reported once as InvalidEvent; no event of
  // it is handled.
  if (const boost::system::error_code error = parseEventReportXml(xml, events)) {
    VLT_LOG(kLogError, "error %d parsing xml", error.value());
    onEventError(SmsErrors::code(SmsErrors::InvalidEvent));
    return;
  }
  VLT_LOG_PRIVATE(kLogDebug, "got event. xml: %s", xml.c_str());
  for (const MapEvent& event : events) {
    if (tearingDown_) {
      break;
    }
    handleEvent(event);
  }
}

void Sms::handleEvent(const MapEvent& event) {
  // New messages are fetched over MAP when the app path is disabled or in legacy mode; an iOS
  // phone's inbox messages are fetched in any case.
  const bool fetchThroughMap = smsThroughAppDisabled_ || legacyMode_;
  switch (event.kind) {
    case MapEventType::NewMessage: {
      const MapFolderKind folder = mapFolderKind(event.folder);
      if (folder == MapFolderKind::Inbox) {
        if (ios_) {
          // Recovery runs before the new message is fetched, so missed messages reach the host in
          // handle order ahead of the new one.
          recoverMissedMessages(event.handle);
        }
        if (fetchThroughMap || ios_) {
          fetchAndProcessMessage(event.handle, true);
        }
      } else if ((folder == MapFolderKind::Sent || folder == MapFolderKind::Outbox) &&
                 fetchThroughMap) {
        dispatchOnNewOutgoingMessage(event.handle);
      }
      return;
    }
    case MapEventType::SendingSuccess:
    case MapEventType::SendingFailure:
      dispatchOnSendStatusChanged(event.handle, event.kind == MapEventType::SendingSuccess);
      return;
    case MapEventType::DeliverySuccess:
    case MapEventType::DeliveryFailure:
      dispatchOnDeliveryStatusChanged(event.handle, event.kind == MapEventType::DeliverySuccess);
      return;
    case MapEventType::MessageShift:
      onMessageShift(event.handle, event.folder, event.oldFolder);
      return;
    case MapEventType::MessageDeleted:
      onMessageDeleted(event.handle, event.folder);
      return;
    case MapEventType::ReadStatusChanged:
      VLT_LOG(kLogInfo, "ReadStatusChanged, handle=%s", event.handle.c_str());
      // The event does not say which way the status changed, so true is always passed.
      onReadStatusChanged(event.handle, true);
      return;
    case MapEventType::ConversationChanged:
      VLT_LOG(kLogInfo, "ConversationChanged, handle=%s", event.handle.c_str());
      return;
    case MapEventType::Unknown:
      return;
  }
}

void Sms::recoverMissedMessages(const std::string& handle) {
  // A handle that is not decimal digits, or too large for 64 bits, returns here and leaves the
  // last handle as it was.
  uint64_t current = 0;
  try {
    current = decimalHandle(handle);
  } catch (const std::exception& e) {
    VLT_LOG(kLogError, "Exception parsing handle, e=%s", e.what());
    return;
  }
  // The first inbox event of a session only records its handle; nothing is recovered.
  if (lastIosInboxHandle_) {
    const uint64_t previous = *lastIosInboxHandle_;
    if (current <= previous) {
      // A phone that renumbered (a reset, a restore) would send the session back over every
      // handle it ever gave: nothing is recovered, the new handle starts afresh.
      VLT_LOG(kLogWarning, "handle %" PRIu64 " is not after %" PRIu64 ": nothing recovered",
              current, previous);
    } else if (current - previous - 1 > kMaxRecoveredHandles) {
      VLT_LOG(kLogWarning,
              "%" PRIu64 " handles between %" PRIu64 " and %" PRIu64
              " are more than a phone misses: skipped, not recovered",
              current - previous - 1, previous, current);
    } else {
      // Example: a last handle of 10 and a new one of 13 fetch 11 and 12; handleEvent then fetches
      // 13 itself.
      for (uint64_t missed = previous + 1; missed < current && !tearingDown_; ++missed) {
        VLT_LOG(kLogWarning, "trying to recover message handle=%" PRIu64, missed);
        fetchAndProcessMessage(std::to_string(missed), true);
      }
    }
  }
  // The last handle is updated in every branch that parsed the handle, even when it went
  // backwards.
  lastIosInboxHandle_ = current;
}

void Sms::fetchAndProcessMessage(const std::string& handle, bool incoming) {
  boost::shared_ptr<SmsMessage> message;
  // A failed fetch is reported to the host through onEventError rather than dropped silently.
  if (const boost::system::error_code error = getMsgInternal(handle, message)) {
    VLT_LOG(kLogError, "getMsg() failed. handle=%s, error=%s", handle.c_str(),
            error.message().c_str());
    onEventError(error);
    return;
  }
  if (!message) {
    VLT_LOG(kLogError, "getMsg() failed. handle=%s, msg is empty", handle.c_str());
    return;
  }
  message->incoming = incoming;
  // A message this method takes as a system message is not passed on; the version here returns
  // false, so every fetched message goes on to the host.
  if (processIncomingSystemMessage(message)) {
    return;
  }
  if (incoming) {
    dispatchOnIncomingMessage(message);
  } else {
    dispatchOnOutgoingMessage(message);
  }
}

void Sms::dispatchOnIncomingMessage(boost::shared_ptr<SmsMessage> message) {
  onIncomingMessage(message);
}

void Sms::dispatchOnOutgoingMessage(boost::shared_ptr<SmsMessage> message) {
  onOutgoingMessage(message);
}

void Sms::dispatchOnNewOutgoingMessage(const std::string& handle) {
  // A new outgoing message seen in Sent or Outbox is fetched from the phone and reported as
  // outgoing, the same way an incoming one is.
  fetchAndProcessMessage(handle, false);
}

void Sms::dispatchOnSendStatusChanged(const std::string& handle, bool success) {
  VLT_LOG(kLogInfo, "handle=%s success=%d", handle.c_str(), success ? 1 : 0);
  onSendStatusChanged(handle, success);
}

void Sms::dispatchOnDeliveryStatusChanged(const std::string& handle, bool success) {
  VLT_LOG(kLogInfo, "handle=%s success=%d", handle.c_str(), success ? 1 : 0);
  onDeliveryStatusChanged(handle, success);
}

// The hook returns false, so no message is held back as a system message.
bool Sms::processIncomingSystemMessage(boost::shared_ptr<SmsMessage>) {
  return false;
}

}  // namespace veltramonic
