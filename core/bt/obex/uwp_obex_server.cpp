#include "core/bt/obex/uwp_obex_server.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "core/common/logging.h"
#include "platform/obex/obex_server.h"

namespace veltramonic {
namespace uwp_osal {

UwpObexServer::UwpObexServer(uint64_t address)
    : UwpObexServer(platform::ObexServer::forPeer(address, {})) {}

UwpObexServer::UwpObexServer(std::unique_ptr<platform::ObexServer> engine)
    : engine_(std::move(engine)) {
  engine_->setRequestHandler([this](std::vector<uint8_t> type, std::vector<uint8_t> body) {
    onRequest(boost::make_shared<std::vector<uint8_t>>(std::move(type)),
              boost::make_shared<std::vector<uint8_t>>(std::move(body)));
  });
  engine_->setClientConnectedHandler([this] { onClientConnected(); });
}

UwpObexServer::~UwpObexServer() {
  // No handler runs once the engine is gone; the signals die after it.
  engine_.reset();
}

bool UwpObexServer::registerServiceRecord(const uint8_t*, uint32_t) {
  throw std::runtime_error("not supported");
}

bool UwpObexServer::registerServiceWithPort(const ObexServiceAttributes& attributes,
                                            uint32_t serviceId) {
  VLT_LOG(kLogDebug, "service id server: 0x%x", serviceId);
  const auto target = serviceUuid_.toWire();
  if (!engine_->publish(serviceId, attributes,
                        std::vector<uint8_t>(target.begin(), target.end()))) {
    // The engine has logged why; this line keeps the shape the host's log readers know.
    VLT_LOG(kLogError, "failed starting obex server, hresult: 0x%x, message:%ls.", 0x80004005u,
            L"the service could not listen");
    return false;
  }
  return true;
}

void UwpObexServer::deleteService() {
  VLT_TRACE_FUNCTION();
  engine_->withdraw();
}

}  // namespace uwp_osal
}  // namespace veltramonic
