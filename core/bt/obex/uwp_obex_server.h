#pragma once

// The library's OBEX server: publishes one service through the OBEX engine and raises each
// request the phone sends.

#include <memory>

#include "core/bt/obex/i_obex_server.h"

namespace veltramonic {
namespace platform {
class ObexServer;
}

namespace uwp_osal {

class UwpObexServer : public IObexServer {
 public:
  // The PC's service for the phone at `address`: the peer map decides where it listens.
  explicit UwpObexServer(uint64_t address);
  // A server over a given engine: the emulated phone's counterpart, tests.
  explicit UwpObexServer(std::unique_ptr<platform::ObexServer> engine);
  ~UwpObexServer() override;

  boost::system::error_code start() override { return {}; }
  void setServiceUuid(const GUID& uuid) override { serviceUuid_ = uuid; }
  uint32_t getServerChannel() override { return 0; }
  // Not supported: this server publishes with registerServiceWithPort.
  bool registerServiceRecord(const uint8_t* record, uint32_t length) override;
  bool registerServiceWithPort(const ObexServiceAttributes& attributes,
                               uint32_t serviceId) override;
  void deleteService() override;
  bool needsServiceRecord() override { return false; }

  platform::ObexServer& engine() { return *engine_; }

 private:
  std::unique_ptr<platform::ObexServer> engine_;
  GUID serviceUuid_{};
};

}  // namespace uwp_osal
}  // namespace veltramonic
