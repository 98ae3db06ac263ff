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

}  // namespace

ObexServerSession::ObexServerSession(ObexStream stream, const ObexSettings& settings,
                                     std::vector<std::uint8_t> target, std::uint32_t connectionId,
                                     Callbacks callbacks)
    : link_(std::make_shared<ObexLink>(std::move(stream), settings.maxPacketLength,
                                       settings.inactivityTimeout)),
      settings_(settings),
      target_(std::move(target)),
      connectionId_(connectionId),
      callbacks_(std::move(callbacks)) {}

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
          auto onEnded = std::move(self->callbacks_.onEnded);
          self->callbacks_ = Callbacks();
          invokeSafely(onEnded, self.get());
        }
      });
}

void ObexServerSession::close() {
  callbacks_ = Callbacks();
  link_->close();
}

void ObexServerSession::respond(std::uint8_t code, ObexWireHeaderList headers) {
  ObexPacket packet;
  packet.code = finalCode(code);
  packet.headers = std::move(headers);
  link_->send(ObexOutgoingPacket{packet.encode(), nullptr, 0, 0});
}

void ObexServerSession::respondToConnect(std::uint8_t code, ObexWireHeaderList headers) {
  ObexPacket packet;
  packet.code = finalCode(code);
  packet.connect =
      ObexConnectFields{obex::kVersion, obex::kConnectFlags, settings_.maxPacketLength};
  packet.headers = std::move(headers);
  link_->send(ObexOutgoingPacket{packet.encode(), nullptr, 0, 0});
}

void ObexServerSession::endPut() {
  putActive_ = false;
  putType_.clear();
  putBody_.clear();
  putBody_.shrink_to_fit();
  link_->setAwaiting(false);
}

void ObexServerSession::onPacket(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<ObexServerSession> self = shared_from_this();
  const ObexDecodeResult decoded = decodeRequest(data, size, view_);
  if (!decoded.ok()) {
    // The link's framing held (the packet had a sane length), so the phone gets an answer and
    // the link lives on; whatever it was in the middle of is dropped.
    VLT_LOG(kLogWarning, "refusing request 0x%02X: %s", data[0], describe(decoded.error));
    endPut();
    respond(decoded.error == ObexParseError::kUnknownOpcode ? obex::kRspNotImplemented
                                                            : obex::kRspBadRequest);
    return;
  }
  switch (view_.code) {
    case obex::kOpConnect:
      onConnect(view_);
      return;
    case obex::kOpDisconnect:
      // The phone closes the transport once it has the answer.
      endPut();
      connected_ = false;
      respond(obex::kRspSuccess);
      return;
    case obex::kOpAbort:
      endPut();
      respond(obex::kRspSuccess);
      return;
    default:
      break;
  }
  if (!addressedToUs(view_)) {
    endPut();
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
      endPut();
      respond(obex::kRspNotImplemented);
      return;
  }
}

bool ObexServerSession::addressedToUs(const ObexPacketView& request) {
  if (!connected_ && !target_.empty()) {
    VLT_LOG(kLogWarning, "request 0x%02X before CONNECT", request.code);
    respond(obex::kRspForbidden);
    return false;
  }
  const ObexWireHeaderView* connectionId = request.find(obex::kHdrConnectionId);
  if (connectionId != nullptr && connectionId->number != connectionId_) {
    // IrOBEX's answer to a Connection Id the server never gave out.
    VLT_LOG(kLogWarning, "request 0x%02X for an unknown connection id", request.code);
    respond(obex::kRspServiceUnavailable);
    return false;
  }
  return true;
}

void ObexServerSession::onConnect(const ObexPacketView& request) {
  endPut();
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
  VLT_LOG(kLogDebug, "a phone connected");
  // Raised before the phone has its answer, so that subscribers hear of it before any request.
  invokeSafely(callbacks_.onConnected);
  respondToConnect(obex::kRspSuccess, std::move(headers));
}

void ObexServerSession::onPut(const ObexPacketView& request) {
  if (!putActive_) {
    putActive_ = true;
    // Mid-request, a phone that goes quiet is given up after the inactivity timeout.
    link_->setAwaiting(true);
  }
  bool tooLarge = false;
  for (const ObexWireHeaderView& header : request.headers) {
    switch (header.id) {
      case obex::kHdrType:
        putType_.assign(header.data, header.data + header.size);
        break;
      case obex::kHdrLength:
        tooLarge = tooLarge || header.number > settings_.maxBodySize;
        break;
      case obex::kHdrBody:
      case obex::kHdrEndOfBody:
        if (header.size > settings_.maxBodySize - putBody_.size()) {
          tooLarge = true;
        } else {
          putBody_.insert(putBody_.end(), header.data, header.data + header.size);
        }
        break;
      default:
        break;
    }
  }
  if (tooLarge) {
    VLT_LOG(kLogWarning, "refusing a PUT larger than %zu bytes", settings_.maxBodySize);
    endPut();
    respond(obex::kRspRequestEntityTooLarge);
    return;
  }
  if (!request.isFinal()) {
    respond(obex::kRspContinue);
    return;
  }
  std::vector<std::uint8_t> type = std::move(putType_);
  std::vector<std::uint8_t> body = std::move(putBody_);
  endPut();
  respond(obex::kRspSuccess);
  invokeSafely(callbacks_.onRequest, std::move(type), std::move(body));
}

void ObexServerSession::onSetPath(const ObexPacketView& request) {
  endPut();
  // The service is a single folder: only a step to its root (no name, or an empty one) works.
  const ObexWireHeaderView* name = request.find(obex::kHdrName);
  const bool toRoot = (request.setPath->flags & obex::kSetPathBackup) == 0 &&
                      (name == nullptr || name->size == 0 ||
                       (name->size == 2 && name->data[0] == 0 && name->data[1] == 0));
  respond(toRoot ? obex::kRspSuccess : obex::kRspNotFound);
}

}  // namespace platform
}  // namespace veltramonic
