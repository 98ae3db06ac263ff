#include "platform/obex/obex_server_session.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/common/invoke_safely.h"
#include "core/common/logging.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::system::error_code;

std::uint8_t finalCode(std::uint8_t response) {
  return response | obex::kFinalBit;
}

bool isPutPacket(std::uint8_t opcode) {
  return (opcode & ~obex::kFinalBit) == obex::kOpPut;
}

// The headers a PUT's first packet carries and its later packets do not.
bool opensNewPut(const ObexPacketView& request) {
  for (const ObexWireHeaderView& header : request.headers) {
    if (header.id == obex::kHdrType || header.id == obex::kHdrName) {
      return true;
    }
  }
  return false;
}

ObexServerLink::Limits linkLimits(const ObexSettings& settings) {
  ObexServerLink::Limits limits;
  limits.maxIncomingPacket = settings.maxPacketLength;
  limits.packetTimeout = settings.serverPacketTimeout;
  limits.writeTimeout = settings.inactivityTimeout;
  limits.maxQueuedBytes = settings.serverMaxQueuedBytes;
  return limits;
}

}  // namespace

ObexServerSession::ObexServerSession(ObexStream stream, const ObexSettings& settings,
                                     std::vector<std::uint8_t> target, std::uint32_t connectionId,
                                     std::shared_ptr<ObexServerCounters> counters,
                                     Callbacks callbacks)
    : link_(std::make_shared<ObexServerLink>(std::move(stream), linkLimits(settings),
                                             settings.serverConnectTimeout, counters,
                                             settings.clock)),
      settings_(settings),
      target_(std::move(target)),
      connectionId_(connectionId),
      counters_(std::move(counters)),
      callbacks_(std::move(callbacks)) {}

ObexServerSession::~ObexServerSession() {
  counters_->removeBody(putBody_.size());
}

void ObexServerSession::start() {
  std::weak_ptr<ObexServerSession> weak = shared_from_this();
  link_->start(
      [weak](const std::uint8_t* data, std::size_t size) {
        if (auto self = weak.lock()) {
          self->onPacket(data, size);
        }
      },
      [weak](const error_code& error) {
        if (auto self = weak.lock()) {
          VLT_LOG(kLogDebug, "the phone's link ended: %s", error.message().c_str());
          self->dropPut(std::nullopt);
          auto onEnded = std::move(self->callbacks_.onEnded);
          self->callbacks_ = Callbacks();
          invokeSafely(onEnded, self.get());
        }
      });
}

void ObexServerSession::close() {
  callbacks_ = Callbacks();
  link_->close();
  dropPut(std::nullopt);
}

void ObexServerSession::respond(std::uint8_t code, ObexWireHeaderList headers) {
  ObexPacket packet;
  packet.code = finalCode(code);
  packet.headers = std::move(headers);
  link_->send(packet.encode());
}

void ObexServerSession::respondToConnect(std::uint8_t code, ObexWireHeaderList headers) {
  ObexPacket packet;
  packet.code = finalCode(code);
  packet.connect =
      ObexConnectFields{obex::kVersion, obex::kConnectFlags, settings_.maxPacketLength};
  packet.headers = std::move(headers);
  link_->send(packet.encode());
}

void ObexServerSession::applyIdleTimeout() {
  // Before CONNECT the link runs on the fixed deadline it was opened (or disconnected) with.
  // A phone that has its refusal is between requests, as far as it knows, while its PUT's rest
  // is discarded.
  if (connected_) {
    link_->setIdleTimeout(putState_ == PutState::kReceiving ? settings_.inactivityTimeout
                                                            : settings_.serverIdleTimeout,
                          true);
  }
}

void ObexServerSession::dropPut(std::optional<std::uint8_t> discardWith) {
  counters_->removeBody(putBody_.size());
  putType_.clear();
  putBody_.clear();
  putBody_.shrink_to_fit();
  announcedLength_.reset();
  putState_ = discardWith ? PutState::kDiscarding : PutState::kIdle;
  discardAnswer_ = discardWith.value_or(0);
  applyIdleTimeout();
}

void ObexServerSession::refusePut(std::uint8_t opcode, std::uint8_t code) {
  respond(code);
  dropPut((opcode & obex::kFinalBit) != 0 ? std::nullopt : std::optional<std::uint8_t>(code));
}

void ObexServerSession::answerOther(std::uint8_t code) {
  if (putState_ == PutState::kReceiving) {
    // The PUT cannot go on after another request: its further packets are not a new PUT.
    VLT_LOG(kLogWarning, "a PUT interrupted by request 0x%02X is dropped", view_.code);
    dropPut(obex::kRspBadRequest);
  }
  respond(code);
}

void ObexServerSession::onPacket(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<ObexServerSession> self = shared_from_this();
  const std::uint8_t opcode = data[0];
  const ObexDecodeResult decoded = decodeRequest(data, size, view_);
  if (putState_ == PutState::kDiscarding && isPutPacket(opcode)) {
    if (decoded.ok() && opensNewPut(view_)) {
      // A phone that took the refusal as the end of its PUT (as IrOBEX says) starts the next
      // one with its Type or Name: that request is not part of the refused one.
      dropPut(std::nullopt);
    } else {
      respond(discardAnswer_);
      if ((opcode & obex::kFinalBit) != 0) {
        dropPut(std::nullopt);
      }
      return;
    }
  }
  if (!decoded.ok()) {
    // The link's framing held (the packet had a sane length), so the phone gets an answer and
    // the link lives on.
    VLT_LOG(kLogWarning, "refusing request 0x%02X: %s", opcode, describe(decoded.error));
    const std::uint8_t code = decoded.error == ObexParseError::kUnknownOpcode
                                  ? obex::kRspNotImplemented
                                  : obex::kRspBadRequest;
    view_ = ObexPacketView();
    view_.code = opcode;
    if (isPutPacket(opcode)) {
      refusePut(opcode, code);
    } else {
      answerOther(code);
    }
    return;
  }
  switch (view_.code) {
    case obex::kOpConnect:
      onConnect(view_);
      return;
    case obex::kOpDisconnect:
      // The phone closes the transport once it has the answer, and must do so soon.
      connected_ = false;
      dropPut(std::nullopt);
      link_->setIdleTimeout(settings_.serverConnectTimeout, false);
      respond(obex::kRspSuccess);
      return;
    case obex::kOpAbort:
      dropPut(std::nullopt);
      respond(obex::kRspSuccess);
      return;
    default:
      break;
  }
  if (const std::optional<std::uint8_t> refusal = refusalOf(view_)) {
    if (isPutPacket(opcode)) {
      refusePut(opcode, *refusal);
    } else {
      answerOther(*refusal);
    }
    return;
  }
  switch (view_.code & ~obex::kFinalBit) {
    case obex::kOpPut:
      onPut(view_);
      return;
    case obex::kOpSetPath & ~obex::kFinalBit:
      onSetPath(view_);
      return;
    default:
      // GET: this service publishes nothing to fetch.
      answerOther(obex::kRspNotImplemented);
      return;
  }
}

std::optional<std::uint8_t> ObexServerSession::refusalOf(const ObexPacketView& request) {
  if (!connected_ && !target_.empty()) {
    VLT_LOG(kLogWarning, "request 0x%02X before CONNECT", request.code);
    return obex::kRspForbidden;
  }
  const ObexWireHeaderView* connectionId = request.find(obex::kHdrConnectionId);
  if (connectionId != nullptr && connectionId->number != connectionId_) {
    // IrOBEX's answer to a Connection Id the server never gave out.
    VLT_LOG(kLogWarning, "request 0x%02X for an unknown connection id", request.code);
    return obex::kRspServiceUnavailable;
  }
  return std::nullopt;
}

void ObexServerSession::onConnect(const ObexPacketView& request) {
  dropPut(std::nullopt);
  if (connected_) {
    // One connection per link: a repeated CONNECT is no new phone.
    VLT_LOG(kLogWarning, "refusing a CONNECT on a link already connected");
    respondToConnect(obex::kRspBadRequest, {});
    return;
  }
  if (request.connect->maxPacketLength < obex::kMinPacketLength) {
    VLT_LOG(kLogWarning, "CONNECT offers packets of %u bytes, below the minimum",
            request.connect->maxPacketLength);
    respondToConnect(obex::kRspBadRequest, {});
    return;
  }
  const ObexWireHeaderView* target = request.find(obex::kHdrTarget);
  const bool matches = target == nullptr ? target_.empty()
                                         : std::equal(target->data, target->data + target->size,
                                                      target_.begin(), target_.end());
  if (!matches) {
    VLT_LOG(kLogWarning, "refusing a CONNECT for another service");
    respondToConnect(obex::kRspForbidden, {});
    return;
  }
  ObexWireHeaderList headers;
  headers.push_back(ObexWireHeader::fromUint32(obex::kHdrConnectionId, connectionId_));
  if (!target_.empty()) {
    headers.push_back(ObexWireHeader::fromBytes(obex::kHdrWho, target_));
  }
  connected_ = true;
  applyIdleTimeout();
  VLT_LOG(kLogDebug, "a phone connected");
  // Raised before the phone has its answer, so that subscribers hear of it before any request.
  invokeSafely(callbacks_.onConnected);
  respondToConnect(obex::kRspSuccess, std::move(headers));
}

std::optional<std::uint8_t> ObexServerSession::takeBody(const ObexPacketView& request) {
  for (const ObexWireHeaderView& header : request.headers) {
    switch (header.id) {
      case obex::kHdrType:
        putType_.assign(header.data, header.data + header.size);
        break;
      case obex::kHdrLength:
        if (header.number > settings_.maxBodySize) {
          VLT_LOG(kLogWarning, "refusing a PUT of %u bytes, more than %zu", header.number,
                  settings_.maxBodySize);
          return obex::kRspRequestEntityTooLarge;
        }
        if (!announcedLength_) {
          announcedLength_ = header.number;
        }
        break;
      case obex::kHdrBody:
      case obex::kHdrEndOfBody:
        if (header.size > settings_.maxBodySize - putBody_.size()) {
          VLT_LOG(kLogWarning, "refusing a PUT larger than %zu bytes", settings_.maxBodySize);
          return obex::kRspRequestEntityTooLarge;
        }
        if (announcedLength_ && header.size > *announcedLength_ - putBody_.size()) {
          VLT_LOG(kLogWarning, "refusing a PUT with more body than its Length of %u bytes",
                  *announcedLength_);
          return obex::kRspBadRequest;
        }
        if (header.size > settings_.serverMaxBufferedBodyBytes - counters_->bufferedBodyBytes()) {
          VLT_LOG(kLogWarning, "refusing a PUT: the server holds %zu bytes of bodies already",
                  counters_->bufferedBodyBytes());
          return obex::kRspServiceUnavailable;
        }
        putBody_.insert(putBody_.end(), header.data, header.data + header.size);
        counters_->addBody(header.size);
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

void ObexServerSession::onPut(const ObexPacketView& request) {
  if (putState_ == PutState::kIdle) {
    putState_ = PutState::kReceiving;
    // Mid-request, a phone that goes quiet is given up after the inactivity timeout.
    applyIdleTimeout();
  }
  if (const std::optional<std::uint8_t> refusal = takeBody(request)) {
    refusePut(request.code, *refusal);
    return;
  }
  if (!request.isFinal()) {
    respond(obex::kRspContinue);
    return;
  }
  if (announcedLength_ && *announcedLength_ != putBody_.size()) {
    // A truncated event report or message must not pass for a whole one.
    VLT_LOG(kLogWarning, "refusing a PUT of %zu bytes that announced %u", putBody_.size(),
            *announcedLength_);
    refusePut(request.code, obex::kRspBadRequest);
    return;
  }
  std::vector<std::uint8_t> type = std::move(putType_);
  std::vector<std::uint8_t> body = std::move(putBody_);
  counters_->removeBody(body.size());
  putBody_.clear();
  dropPut(std::nullopt);
  respond(obex::kRspSuccess);
  invokeSafely(callbacks_.onRequest, std::move(type), std::move(body));
}

void ObexServerSession::onSetPath(const ObexPacketView& request) {
  // The service is a single folder: only a step to its root (no name, or an empty one) works.
  const ObexWireHeaderView* name = request.find(obex::kHdrName);
  const bool toRoot = (request.setPath->flags & obex::kSetPathBackup) == 0 &&
                      (name == nullptr || name->size == 0 ||
                       (name->size == 2 && name->data[0] == 0 && name->data[1] == 0));
  answerOther(toRoot ? obex::kRspSuccess : obex::kRspNotFound);
}

}  // namespace platform
}  // namespace veltramonic
