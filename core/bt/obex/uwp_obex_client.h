#pragma once

// The library's OBEX client: requests are handed to the OBEX engine from a worker thread of
// the client's own ("UwpObexClient"), and their answers come back through futures.

#include <memory>
#include <mutex>

#include "core/bt/obex/i_obex_client.h"
#include "core/common/io_worker.h"
#include "core/common/mac_address.h"

namespace veltramonic {
namespace platform {
class ObexClient;
class ObexHeader;
}  // namespace platform

namespace uwp_osal {

class UwpObexClient : public IObexClient {
 public:
  // The phone at `address`; the peer map decides the transport (TCP or RFCOMM).
  explicit UwpObexClient(const CMacAddress& address);
  // A client over a given engine: the emulated phone, tests.
  explicit UwpObexClient(std::unique_ptr<platform::ObexClient> engine);
  ~UwpObexClient() override;

  ObexResponseFuture connect(const ObexHeaderList& headers) override;
  void disconnect() override;
  bool isConnected() override;
  ObexResponseFuture get(const std::string& name, const ObexHeaderList& headers,
                         uint64_t flag) override;
  ObexResponseFuture put(const std::string& name, const ObexHeaderList& headers,
                         uint64_t flag) override;
  bool setPath(const std::vector<std::string>& folders) override;
  void setServiceUuid(const GUID& uuid) override;
  int32_t getChannel() override { return -1; }
  void close() override;
  ObexResponsePtr tryGetObexResponse(ObexResponseFuture& future, int timeout) override;
  ObexResponsePtr tryGetTextObexResponse(ObexResponseFuture& future, int timeout) override;

  // Runs every job posted so far, then ends the worker thread.
  void teardownJobs();

 private:
  ObexResponseFuture send(uint8_t opcode, const std::string& name, const ObexHeaderList& headers);

  IoWorker worker_;
  std::unique_ptr<platform::ObexClient> engine_;
  std::mutex uuidMutex_;
  GUID serviceUuid_{};
};

// "{0F3A...}": the braced upper-case text by which the platform names a GUID.
std::wstring bracedGuidText(const GUID& guid);

}  // namespace uwp_osal
}  // namespace veltramonic
