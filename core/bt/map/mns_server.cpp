#include "core/bt/map/mns_server.h"

#include <cstring>
#include <vector>

#include "core/bt/obex/obex_constants.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"

namespace veltramonic {

namespace {

// A hand-built record for servers that cannot publish from attributes: service class MNS
// (0x1133), protocols L2CAP / RFCOMM channel 0 (the server's) / OBEX, the MAP profile 1.4,
// the name "MAP-MNS", supported features 0x0000001F and GOEP L2CAP PSM 0x1001: 71 bytes.
std::vector<uint8_t> handBuiltRecord(uint8_t channel) {
  return {
      0x35, 0x45,                                               // the attribute list (69 bytes)
      0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11,    0x33,        // ServiceClassIDList: MNS
      0x09, 0x00, 0x04, 0x35, 0x11,                             // ProtocolDescriptorList
      0x35, 0x03, 0x19, 0x01, 0x00,                             //   L2CAP
      0x35, 0x05, 0x19, 0x00, 0x03, 0x08, channel,              //   RFCOMM, channel
      0x35, 0x03, 0x19, 0x00, 0x08,                             //   OBEX
      0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06,    0x19, 0x11,  // ProfileDescriptorList
      0x34, 0x09, 0x01, 0x04,                                   //   MAP 1.4
      0x09, 0x01, 0x00, 0x25, 0x07, 'M',  'A',     'P',  '-',  'M', 'N', 'S',  // ServiceName
      0x09, 0x03, 0x17, 0x0a, 0x00, 0x00, 0x00,    0x1f,  // MapSupportedFeatures
      0x09, 0x02, 0x00, 0x09, 0x10, 0x01,                 // GoepL2capPsm 0x1001
  };
}

}  // namespace

MnsServer::MnsServer(boost::shared_ptr<IObexServer> server) : server_(std::move(server)) {
  VLT_LOG(kLogDebug, "");
}

MnsServer::~MnsServer() {
  VLT_LOG(kLogDebug, "");
}

boost::system::error_code MnsServer::start() {
  VLT_TRACE_FUNCTION();
  if (boost::system::error_code error = server_->start()) {
    return error;
  }
  requestConnection_ = server_->onRequest.connect(
      [this](const ObexBytes& type, const ObexBytes& body) { onRequest(type, body); });
  server_->setServiceUuid(kMapMessageNotificationTarget);
  if (server_->needsServiceRecord()) {
    const std::vector<uint8_t> record =
        handBuiltRecord(static_cast<uint8_t>(server_->getServerChannel()));
    published_ =
        server_->registerServiceRecord(record.data(), static_cast<uint32_t>(record.size()));
  } else {
    published_ = server_->registerServiceWithPort({}, kMapNotificationServiceId);
  }
  if (!published_) {
    VLT_LOG(kLogError, "Failed registering service.");
    return ObexErrors::code(ObexErrors::ServiceRegistrationFailed);
  }
  return {};
}

void MnsServer::onRequest(const ObexBytes& type, const ObexBytes& body) {
  VLT_TRACE_FUNCTION();
  if (!type || type->empty()) {
    return;
  }
  // The Type header's value ends with its NUL: only the prefix is compared.
  const std::string typeText(type->begin(), type->end());
  if (typeText.compare(0, std::strlen(kObexTypeEventReport), kObexTypeEventReport) != 0) {
    return;
  }
  onEvent_(body ? std::string(body->begin(), body->end()) : std::string());
}

void MnsServer::stop() {
  VLT_TRACE_FUNCTION();
  requestConnection_.disconnect();
  if (published_) {
    server_->deleteService();
    published_ = false;
  }
}

}  // namespace veltramonic
