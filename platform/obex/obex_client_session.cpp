/*
 * Runs one OBEX client session on a single io_context as a state machine: idle, opening,
 * connecting, connected, disconnecting. It opens a transport through a connector, sends CONNECT,
 * and then serialises requests so that one ObexClientExchange at a time is on the wire. Requests
 * wait in queue_ and move to active_ in startNext; onPacket feeds each answer to the active
 * exchange and acts on the Step it returns. Three timers bound the open, each caller request and
 * the close. Each timer callback checks an attempt number or serial, so a result left over from
 * earlier work is ignored.
 */
#include "platform/obex/obex_client_session.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/invoke_safely.h"
#include "core/common/logging.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::system::error_code;

// The result handed to requests that end without a usable answer: no code or headers, only the
// error.
ObexRequestResult failedResponse(const error_code& error) {
  ObexRequestResult response;
  response.error = error;
  return response;
}

// Raises a configured maximum packet length below obex::kMinPacketLength to that minimum, so
// CONNECT never offers less than the smallest packet every peer must take.
ObexSettings normalized(ObexSettings settings) {
  settings.maxPacketLength = static_cast<std::uint16_t>(
      std::max<std::size_t>(settings.maxPacketLength, obex::kMinPacketLength));
  return settings;
}

}  // namespace

ObexClientSession::ObexClientSession(boost::asio::io_context& context, ConnectorSource connectors,
                                     const ObexSettings& settings)
    : context_(context),
      connectors_(std::move(connectors)),
      settings_(normalized(settings)),
      connectTimer_(context),
      requestTimer_(context),
      closeTimer_(context) {}

void ObexClientSession::setDisconnectionHandler(DisconnectionHandler handler) {
  // After shutdown no handler is stored, so no event can reach one.
  if (!shutDown_) {
    onDisconnected_ = std::move(handler);
  }
}

void ObexClientSession::connect(std::vector<std::uint8_t> target, const BluetoothUuid& serviceUuid,
                                ResponseHandler handler) {
  if (shutDown_) {
    invokeSafely(handler, failedResponse(boost::asio::error::operation_aborted));
    return;
  }
  // Only one connect may wait for a disconnect in progress. A second one falls through to the
  // state check below and is refused with InvalidState.
  if (state_ == State::kDisconnecting && !queuedConnect_) {
    queuedConnect_ = QueuedConnect{std::move(target), serviceUuid, std::move(handler)};
    return;  // taken up once the disconnect is done
  }
  if (state_ != State::kIdle) {
    VLT_LOG(kLogWarning, "connect refused: the client is connected or connecting");
    invokeSafely(handler, failedResponse(ObexErrors::code(ObexErrors::InvalidState)));
    return;
  }
  error_code error;
  // The source may fail, for example on an unreadable peer map, and set `error`. A null connector
  // without an error is reported as TransportConnectionFailed.
  std::shared_ptr<ObexConnector> connector = connectors_(serviceUuid, error);
  if (!connector) {
    invokeSafely(
        handler,
        failedResponse(error ? error : ObexErrors::code(ObexErrors::TransportConnectionFailed)));
    return;
  }
  connector_ = connector;
  target_ = std::move(target);
  connectHandler_ = std::move(handler);
  state_ = State::kOpening;
  // Every open gets a fresh attempt number, and the timer and transport callbacks carry it.
  // returnToIdle also bumps it, so late results of an abandoned open are dropped.
  const unsigned attempt = ++attempt_;
  VLT_LOG(kLogDebug, "opening %s", connector->describe().c_str());
  connectTimer_.expires_after(settings_.inactivityTimeout);
  // The open is bounded by the inactivity timeout. Whichever of the timer and the transport comes
  // first wins; the other finds the attempt changed or state_ no longer kOpening.
  connectTimer_.async_wait([self = shared_from_this(), attempt](const error_code& error) {
    self->onConnectTimer(attempt, error);
  });
  connector->asyncConnect(
      context_, [self = shared_from_this(), attempt](const error_code& error, ObexStream stream) {
        self->onTransport(attempt, error, std::move(stream));
      });
}

void ObexClientSession::onConnectTimer(unsigned attempt, const error_code& error) {
  if (error || attempt != attempt_ || state_ != State::kOpening) {
    return;
  }
  VLT_LOG(kLogError, "opening %s took longer than %lld ms", connector_->describe().c_str(),
          static_cast<long long>(settings_.inactivityTimeout.count()));
  failConnect(boost::asio::error::timed_out);
}

void ObexClientSession::onTransport(unsigned attempt, const error_code& error, ObexStream stream) {
  if (attempt != attempt_ || state_ != State::kOpening) {
    return;  // given up already; the stream closes as it goes out of scope
  }
  // Cancelled whether the transport opened or failed; a timer callback already queued finds the
  // attempt or state moved on.
  connectTimer_.cancel();
  if (error) {
    failConnect(error);
    return;
  }
  // The connector has delivered its stream. Releasing it here keeps returnToIdle from cancelling a
  // connector whose work is over.
  connector_.reset();
  link_ = std::make_shared<ObexLink>(std::move(stream), settings_.maxPacketLength,
                                     settings_.inactivityTimeout, settings_.clock);
  // The link's handlers must not keep the session alive: the owner's release ends it.
  std::weak_ptr<ObexClientSession> weak = shared_from_this();
  link_->start(
      [weak](const std::uint8_t* data, std::size_t size) {
        if (auto self = weak.lock()) {
          self->onPacket(data, size);
        }
      },
      [weak](const error_code& error) {
        if (auto self = weak.lock()) {
          self->onLinkClosed(error);
        }
      });
  state_ = State::kConnecting;

  ObexWireHeaderList headers;
  if (!target_.empty()) {
    headers.push_back(ObexWireHeader::fromBytes(obex::kHdrTarget, target_));
  }
  ObexRequestBuilder::Params params;
  params.opcode = obex::kOpConnect;
  // Offers our own normalized maximum; onConnectResponse lowers it if the peer's answer is
  // smaller.
  params.connect =
      ObexConnectFields{obex::kVersion, obex::kConnectFlags, settings_.maxPacketLength};
  // The peer's limit is unknown until it answers; every device takes 255 bytes.
  params.maxPacketLength = obex::kMinPacketLength;
  ObexRequestBuilder builder(params, std::move(headers));
  if (!builder.problem().empty()) {
    VLT_LOG(kLogError, "CONNECT cannot be sent: %s", builder.problem().c_str());
    failConnect(boost::asio::error::invalid_argument);
    return;
  }
  Pending pending;
  pending.exchange = std::make_unique<ObexClientExchange>(std::move(builder), true, settings_);
  // Raw `this` is enough: the handler lives in the session's own queue, so it cannot outlive the
  // session.
  pending.handler = [this](ObexRequestResult response) { onConnectResponse(std::move(response)); };
  // Internal: startNext arms no request timer for it, and abort() refuses to act on it.
  pending.internal = true;
  enqueue(std::move(pending), false);
}

void ObexClientSession::onConnectResponse(ObexRequestResult response) {
  if (response.error) {
    failConnect(response.error);
    return;
  }
  // Any final code other than success is a refusal, not a protocol error. The transport is closed,
  // and the peer's answer goes to the caller as received, with no error set.
  if (!response.succeeded()) {
    VLT_LOG(kLogWarning, "the peer refused CONNECT: 0x%02X %s", response.code,
            obex::responseCodeName(response.code));
    returnToIdle();
    ResponseHandler handler = std::move(connectHandler_);
    invokeSafely(handler, std::move(response));
    return;
  }
  // Packets are cut to this maximum, so an answer without one, or with one below kMinPacketLength,
  // cannot be used.
  if (!response.connect || response.connect->maxPacketLength < obex::kMinPacketLength) {
    VLT_LOG(kLogError, "CONNECT answer without a usable maximum packet length");
    failConnect(ObexErrors::code(ObexErrors::ParseFailure));
    return;
  }
  // For example, we offer 0xFFFF and the phone answers 0x1000: every later packet is cut at 4096
  // bytes.
  packetLength_ =
      std::min<std::size_t>(settings_.maxPacketLength, response.connect->maxPacketLength);
  connectionId_.reset();
  // With no Target sent there is no Who to compare, so the answer counts as matching. A Who that
  // differs only logs a warning; it does not fail the connect.
  bool whoMatches = target_.empty();
  for (const ObexWireHeader& header : response.headers) {
    if (header.id() == obex::kHdrConnectionId) {
      connectionId_ = header.uint32();
    } else if (header.id() == obex::kHdrWho) {
      whoMatches = header.bytes() == target_;
    }
  }
  if (!whoMatches) {
    // Some phones leave Who out; the Connection Id is what later requests rely on.
    VLT_LOG(kLogWarning, "the CONNECT answer does not name our target in Who");
  }
  state_ = State::kConnected;
  connected_ = true;
  VLT_LOG(kLogDebug, "connected: packets up to %zu bytes, %s", packetLength_,
          connectionId_ ? "with a connection id" : "without a connection id");
  ResponseHandler handler = std::move(connectHandler_);
  invokeSafely(handler, std::move(response));
}

void ObexClientSession::request(std::uint8_t opcode, ObexWireHeaderList headers,
                                std::optional<ObexSetPathFields> setPath, ResponseHandler handler) {
  if (shutDown_) {
    invokeSafely(handler, failedResponse(boost::asio::error::operation_aborted));
    return;
  }
  if (state_ != State::kConnected) {
    VLT_LOG(kLogWarning, "request 0x%02X refused: not connected", opcode);
    invokeSafely(handler, failedResponse(ObexErrors::code(ObexErrors::InvalidState)));
    return;
  }
  const std::uint8_t base = opcode & ~obex::kFinalBit;
  if (base != obex::kOpPut && base != obex::kOpGet && opcode != obex::kOpSetPath) {
    VLT_LOG(kLogError, "request opcode 0x%02X is not PUT, GET or SETPATH", opcode);
    invokeSafely(handler, failedResponse(boost::asio::error::invalid_argument));
    return;
  }
  error_code error;
  Pending pending;
  pending.exchange = makeExchange(opcode, std::move(headers), setPath, error);
  if (!pending.exchange) {
    invokeSafely(handler, failedResponse(error));
    return;
  }
  pending.handler = std::move(handler);
  enqueue(std::move(pending), false);
}

std::unique_ptr<ObexClientExchange> ObexClientSession::makeExchange(
    std::uint8_t opcode, ObexWireHeaderList headers, std::optional<ObexSetPathFields> setPath,
    error_code& error) {
  ObexRequestBuilder::Params params;
  params.opcode = opcode;
  if (opcode == obex::kOpSetPath) {
    params.setPath = setPath ? *setPath : ObexSetPathFields();
  }
  params.connectionId = connectionId_;
  params.maxPacketLength = packetLength_;
  ObexRequestBuilder builder(params, std::move(headers));
  if (!builder.problem().empty()) {
    VLT_LOG(kLogError, "request 0x%02X cannot be sent: %s", opcode, builder.problem().c_str());
    error = boost::asio::error::invalid_argument;
    return nullptr;
  }
  return std::make_unique<ObexClientExchange>(std::move(builder), false, settings_);
}

void ObexClientSession::abort(ResponseHandler handler) {
  // Only a caller's request can be aborted. CONNECT, DISCONNECT and ABORT sent by the session
  // itself are internal.
  if (!active_ || active_->internal || state_ != State::kConnected) {
    invokeSafely(handler, failedResponse(ObexErrors::code(ObexErrors::InvalidState)));
    return;
  }
  Pending aborted = std::move(*active_);
  active_.reset();
  requestTimer_.cancel();
  // If a packet of the aborted request still awaits its answer, that answer must be swallowed
  // before the ABORT's answer can be read.
  if (awaiting()) {
    ++orphanResponses_;  // ABORT follows once the peer has answered the packet in flight
  }
  // Queued at the front, so the ABORT is the next packet out once any owed answer has arrived.
  // startNext holds it back while an answer is still awaited.
  if (enqueueOwn(obex::kOpAbort, std::move(handler), true)) {
    invokeSafely(aborted.handler, failedResponse(boost::asio::error::operation_aborted));
  }
}

// Works like abort() for a request the session gives up on itself, after a timeout or when the
// body limit is passed. The ABORT has no caller handler, and the failed request gets `error`
// instead of operation_aborted.
void ObexClientSession::abortActive(const error_code& error) {
  Pending failed = std::move(*active_);
  active_.reset();
  requestTimer_.cancel();
  if (awaiting()) {
    ++orphanResponses_;
  }
  if (enqueueOwn(obex::kOpAbort, nullptr, true)) {
    invokeSafely(failed.handler, failedResponse(error));
  }
}

void ObexClientSession::disconnect(bool graceful, DoneHandler done) {
  switch (state_) {
    case State::kIdle:
      break;
    // A disconnect already under way: the new `done` joins the list, and a non-graceful call cuts
    // the wait short by finishing now.
    case State::kDisconnecting:
      disconnectDone_.push_back(std::move(done));
      if (!graceful) {
        finishDisconnect(error_code());
      }
      return;
    // While opening or connecting, CONNECT's completion and everything queued end with
    // operation_aborted, and `done` runs at once below.
    case State::kOpening:
    case State::kConnecting: {
      std::vector<Pending> failed = takePending();
      failConnect(boost::asio::error::operation_aborted);
      notify(std::move(failed), boost::asio::error::operation_aborted);
      break;
    }
    case State::kConnected: {
      connected_ = false;
      state_ = State::kDisconnecting;
      disconnectDone_.push_back(std::move(done));
      // An operation on the wire is left open at the peer: a strict phone wants it aborted
      // before the session ends.
      const bool operationOpen = active_ && !active_->internal;
      const bool answerDue = awaiting();
      std::vector<Pending> failed = takePending();
      notify(std::move(failed), boost::asio::error::operation_aborted);
      if (state_ != State::kDisconnecting) {
        return;  // a handler ended the disconnect already (a non-graceful one, a destruction)
      }
      // With no link, or when not graceful, there is nothing to send, so the link closes now.
      if (!graceful || !link_) {
        finishDisconnect(error_code());
        return;
      }
      // One bound covers ABORT and DISCONNECT together. If the peer is slower than that,
      // onCloseTimer finishes with timed_out.
      closeTimer_.expires_after(settings_.closeTimeout);
      closeTimer_.async_wait([self = shared_from_this(), attempt = attempt_](
                                 const error_code& error) { self->onCloseTimer(attempt, error); });
      // Each step that cannot be built drops the link, which finishes the disconnect.
      if (!operationOpen || enqueueOwn(obex::kOpAbort, nullptr, false, answerDue)) {
        enqueueOwn(
            obex::kOpDisconnect,
            [this](ObexRequestResult response) {
              // A clean answer finishes with no error; an error in the result, such as a lost
              // link, goes to every done handler.
              if (state_ == State::kDisconnecting) {
                finishDisconnect(response.error);
              }
            },
            false);
      }
      return;  // done when the peer answers DISCONNECT, the link ends, or the bound passes
    }
  }
  // Reached from idle and from an abandoned open, where there is no link left to close.
  invokeSafely(done, error_code());
}

void ObexClientSession::onCloseTimer(unsigned attempt, const error_code& error) {
  if (error || attempt != attempt_ || state_ != State::kDisconnecting) {
    return;
  }
  VLT_LOG(kLogWarning, "the peer did not end the session within %lld ms: closing the link",
          static_cast<long long>(settings_.closeTimeout.count()));
  finishDisconnect(boost::asio::error::timed_out);
}

// Takes everything that must be told before returnToIdle, so handlers run on an idle session and
// may connect or disconnect again. Pending requests get the close error, or operation_aborted when
// the close was clean.
void ObexClientSession::finishDisconnect(const error_code& error) {
  std::vector<Pending> failed = takePending();
  std::vector<DoneHandler> done = std::move(disconnectDone_);
  disconnectDone_.clear();
  std::optional<QueuedConnect> next = std::move(queuedConnect_);
  queuedConnect_.reset();
  returnToIdle();
  // The DISCONNECT among them finds the session idle and does nothing more.
  notify(std::move(failed), error ? error : error_code(boost::asio::error::operation_aborted));
  for (const DoneHandler& handler : done) {
    invokeSafely(handler, error);
  }
  // A connect queued during the disconnect starts now; after shutdown it fails instead.
  if (next && !shutDown_) {
    connect(std::move(next->target), next->serviceUuid, std::move(next->handler));
  } else if (next) {
    invokeSafely(next->handler, failedResponse(boost::asio::error::operation_aborted));
  }
}

// Resets state without calling any handler. Callers that hold pending work take it out first and
// notify it afterwards.
void ObexClientSession::returnToIdle() {
  connectTimer_.cancel();
  requestTimer_.cancel();
  closeTimer_.cancel();
  ++attempt_;  // timers already due find their attempt over
  state_ = State::kIdle;
  connected_ = false;
  connectionId_.reset();
  if (std::shared_ptr<ObexConnector> connector = std::move(connector_)) {
    connector->cancel();
  }
  if (link_) {
    link_->close();
    link_.reset();
  }
  // A fresh link owes no answers.
  orphanResponses_ = 0;
}

// Final. Afterwards the disconnection event is never raised, and new calls fail at once with
// operation_aborted. Everything outstanding fails the same way: requests, the CONNECT completion,
// disconnect waits and a queued connect.
void ObexClientSession::shutdown() {
  shutDown_ = true;
  onDisconnected_ = nullptr;
  std::vector<Pending> failed = takePending();
  ResponseHandler connectHandler = std::move(connectHandler_);
  std::vector<DoneHandler> done = std::move(disconnectDone_);
  disconnectDone_.clear();
  std::optional<QueuedConnect> queued = std::move(queuedConnect_);
  queuedConnect_.reset();
  returnToIdle();
  notify(std::move(failed), boost::asio::error::operation_aborted);
  invokeSafely(connectHandler, failedResponse(boost::asio::error::operation_aborted));
  for (const DoneHandler& handler : done) {
    invokeSafely(handler, boost::asio::error::operation_aborted);
  }
  if (queued) {
    invokeSafely(queued->handler, failedResponse(boost::asio::error::operation_aborted));
  }
}

// Builds a request the session sends itself (ABORT, DISCONNECT), with no headers. If it cannot be
// built, the link is dropped and false is returned, so callers do not go on to their next step.
bool ObexClientSession::enqueueOwn(std::uint8_t opcode, ResponseHandler handler, bool first,
                                   bool abortsIfStillOpen) {
  error_code error;
  Pending pending;
  pending.exchange = makeExchange(opcode, {}, std::nullopt, error);
  if (!pending.exchange) {
    VLT_LOG(kLogError, "request 0x%02X of the session cannot be built: dropping the link", opcode);
    invokeSafely(handler, failedResponse(error));
    loseLink(error);
    return false;
  }
  pending.handler = std::move(handler);
  pending.internal = true;
  pending.abortsIfStillOpen = abortsIfStillOpen;
  enqueue(std::move(pending), first);
  return true;
}

void ObexClientSession::enqueue(Pending pending, bool first) {
  // `first` puts the request ahead of those waiting, which is how ABORT goes out before queued
  // requests.
  if (first) {
    queue_.push_front(std::move(pending));
  } else {
    queue_.push_back(std::move(pending));
  }
  startNext();
}

void ObexClientSession::startNext() {
  // One packet at a time on the wire: nothing starts while a request is active or an answer is
  // still owed, including an orphaned one.
  if (active_ || !link_ || awaiting() || queue_.empty()) {
    return;
  }
  active_ = std::move(queue_.front());
  queue_.pop_front();
  // Only caller requests get the request timeout; internal ones arm no request timer.
  if (!active_->internal) {
    // The serial lets onRequestTimer tell its own request from one started after the timer was
    // armed.
    const std::uint64_t serial = ++activeSerial_;
    requestTimer_.expires_after(settings_.requestTimeout);
    requestTimer_.async_wait([self = shared_from_this(), serial](const error_code& error) {
      self->onRequestTimer(serial, error);
    });
  }
  send(active_->exchange->firstPacket());
}

void ObexClientSession::onRequestTimer(std::uint64_t serial, const error_code& error) {
  if (error || serial != activeSerial_ || !active_ || active_->internal ||
      state_ != State::kConnected) {
    return;
  }
  VLT_LOG(kLogError, "the request took longer than %lld ms: aborting it",
          static_cast<long long>(settings_.requestTimeout.count()));
  abortActive(boost::asio::error::timed_out);
}

void ObexClientSession::send(ObexOutgoingPacket packet) {
  // Marks an answer as owed; onPacket clears the mark when it arrives.
  link_->setAwaiting(true);
  link_->send(std::move(packet));
}

bool ObexClientSession::awaiting() const {
  return link_ && link_->awaiting();
}

void ObexClientSession::onPacket(const std::uint8_t* data, std::size_t size) {
  // Kept for the whole call: a handler run below may drop the owner's last reference, and the link
  // callback holds only a weak one.
  std::shared_ptr<ObexClientSession> self = shared_from_this();
  link_->setAwaiting(false);
  if (orphanResponses_ > 0) {
    --orphanResponses_;  // the answer to a request that was aborted or disconnected meanwhile
    // The first byte of a response is its code; anything but Continue means the abandoned
    // operation has ended at the peer.
    const bool operationEnded = (data[0] & ~obex::kFinalBit) != obex::kRspContinue;
    // For example, disconnect() while a PUT packet is out queues an ABORT with abortsIfStillOpen.
    // If that PUT is answered with Success, the ABORT is dropped and DISCONNECT goes next.
    if (operationEnded && orphanResponses_ == 0 && !queue_.empty() &&
        queue_.front().abortsIfStillOpen) {
      queue_.pop_front();  // that answer ended the operation: nothing is left to abort
    }
    startNext();
    return;
  }
  // An answer to nothing is a protocol break.
  if (!active_) {
    VLT_LOG(kLogError, "a packet arrived while no request was out");
    loseLink(ObexErrors::code(ObexErrors::ParseFailure));
    return;
  }
  ObexOutgoingPacket next;
  switch (active_->exchange->onResponse(data, size, next)) {
    case ObexClientExchange::Step::kSend:
      send(std::move(next));
      return;
    case ObexClientExchange::Step::kDone: {
      Pending done = std::move(*active_);
      active_.reset();
      if (!done.internal) {
        requestTimer_.cancel();
      }
      // The next request starts before this completion runs, so work the completion queues lines
      // up behind it.
      startNext();
      invokeSafely(done.handler, std::move(done.exchange->response()));
      break;
    }
    case ObexClientExchange::Step::kAbort:
      VLT_LOG(kLogError, "%s: aborting the request", active_->exchange->failureText().c_str());
      abortActive(active_->exchange->failure());
      break;
    case ObexClientExchange::Step::kFail:
      VLT_LOG(kLogError, "%s: dropping the link", active_->exchange->failureText().c_str());
      loseLink(active_->exchange->failure());
      return;
  }
  // A completion or an abort may have shut the session down; otherwise start whatever is queued.
  if (!shutDown_) {
    startNext();
  }
}

void ObexClientSession::onLinkClosed(const error_code& error) {
  loseLink(error);
}

std::vector<ObexClientSession::Pending> ObexClientSession::takePending() {
  std::vector<Pending> taken;
  if (active_) {
    if (awaiting()) {
      ++orphanResponses_;
    }
    taken.push_back(std::move(*active_));
    active_.reset();
  }
  for (Pending& pending : queue_) {
    taken.push_back(std::move(pending));
  }
  queue_.clear();
  return taken;
}

void ObexClientSession::notify(std::vector<Pending> failed, const error_code& error) {
  for (Pending& pending : failed) {
    invokeSafely(pending.handler, failedResponse(error));
  }
}

void ObexClientSession::loseLink(error_code error) {
  // A link lost during a disconnect only ends that disconnect. Otherwise every pending request
  // fails with the link's error. The event fires only when the session had been connected, and the
  // handler is copied before any request is notified, so replacing it from a completion does not
  // change which one is called.
  if (state_ == State::kDisconnecting) {
    finishDisconnect(error);  // asked for: no event
    return;
  }
  const bool wasConnected = state_ == State::kConnected;
  std::vector<Pending> failed = takePending();
  returnToIdle();
  DisconnectionHandler event = wasConnected && !shutDown_ ? onDisconnected_ : nullptr;
  notify(std::move(failed), error);
  if (event) {
    VLT_LOG(kLogWarning, "the link to the peer is lost: %s", error.message().c_str());
    invokeSafely(event, error);
  }
}

// Used while opening or connecting: it tells only CONNECT's completion, which runs on a session
// that is already idle.
void ObexClientSession::failConnect(const error_code& error) {
  returnToIdle();
  ResponseHandler handler = std::move(connectHandler_);
  invokeSafely(handler, failedResponse(error));
}

}  // namespace platform
}  // namespace veltramonic
