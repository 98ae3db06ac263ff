#pragma once

// One OBEX service published on the PC for the phone to connect to (the MAP notification
// server).

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "core/bt/common/guid.h"
#include "core/bt/obex/obex_response.h"

namespace veltramonic {

// SDP attribute id -> the attribute's encoded data element.
using ObexServiceAttributes = std::map<uint32_t, std::vector<uint8_t>>;

class IObexServer {
 public:
  virtual ~IObexServer() = default;
  virtual boost::system::error_code start() = 0;
  // The service UUID to publish; phones CONNECT with it as their target.
  virtual void setServiceUuid(const GUID& uuid) = 0;
  // Read only by servers that need a hand-built service record.
  virtual uint32_t getServerChannel() = 0;
  // Publication from a hand-built service record.
  virtual bool registerServiceRecord(const uint8_t* record, uint32_t length) = 0;
  virtual bool registerServiceWithPort(const ObexServiceAttributes& attributes,
                                       uint32_t serviceId) = 0;
  virtual void deleteService() = 0;
  // Whether publication goes through registerServiceRecord instead of registerServiceWithPort.
  virtual bool needsServiceRecord() = 0;

  // Each complete request the phone sends: its Type header's value and its body.
  boost::signals2::signal<void(ObexBytes type, ObexBytes body)> onRequest;
  boost::signals2::signal<void()> onClientConnected;
};

}  // namespace veltramonic
