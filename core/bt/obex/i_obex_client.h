#pragma once

// One outgoing OBEX session to a phone service (MAP message access, PBAP). Requests return at
// once with a future that the caller resolves with tryGetObexResponse on its own thread.

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "core/bt/common/guid.h"
#include "core/bt/obex/obex_header.h"
#include "core/bt/obex/obex_response.h"

namespace veltramonic {

using ObexResponseFuture = std::future<ObexResponsePtr>;

class IObexClient {
 public:
  // The list starts with the ObexTargetHeader of the service to reach.
  virtual ObexResponseFuture connect(const ObexHeaderList& headers) = 0;
  virtual void disconnect() = 0;
  virtual bool isConnected() = 0;
  // GET with the final bit and a Name header made from `name`, then `headers`. `flag` travels
  // with the request; only the message push gives one.
  virtual ObexResponseFuture get(const std::string& name, const ObexHeaderList& headers,
                                 uint64_t flag) = 0;
  virtual ObexResponseFuture put(const std::string& name, const ObexHeaderList& headers,
                                 uint64_t flag) = 0;
  // One SETPATH per folder, each waited for; false at the first that does not succeed.
  virtual bool setPath(const std::vector<std::string>& folders) = 0;
  // The RFCOMM service class that the next connect looks up.
  virtual void setServiceUuid(const GUID& uuid) = 0;
  virtual int32_t getChannel() = 0;
  // Drops the link without logging, for a session's teardown.
  virtual void close() = 0;
  // The response, or an empty pointer when the request failed (logged). `timeout` is accepted
  // for callers that pass one; the wait is bounded by the transport's own inactivity timeout.
  virtual ObexResponsePtr tryGetObexResponse(ObexResponseFuture& future, int timeout) = 0;
  // As tryGetObexResponse; a successful text body also loses every NUL byte (phones send
  // listings as UTF-16 or with stray terminators).
  virtual ObexResponsePtr tryGetTextObexResponse(ObexResponseFuture& future, int timeout) = 0;
  virtual ~IObexClient() = default;

  // Raised, with a code of value 0, when the link to the phone drops.
  boost::signals2::signal<void(boost::system::error_code)> onDisconnected;
};

}  // namespace veltramonic
