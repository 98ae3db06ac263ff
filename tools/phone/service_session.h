#pragma once

// What each OBEX service of the phone does alike on a link: CONNECT with the service's target
// (answered with Who and the link's Connection Id; another target is Service Unavailable),
// requests refused before it (Forbidden) or under another Connection Id (Service Unavailable),
// DISCONNECT, SETPATH over the service's folder tree (an empty name is the root, the backup
// flag one level up, an unknown folder Not Found and the path kept), an application parameter
// of the wrong size answered Bad Request, and one "request" line on the control channel for
// every request with its parameters in hex and the answer code. A service adds its folders,
// GET and PUT.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/phone/control_channel.h"
#include "tools/phone/obex_exchange.h"

namespace veltramonic::phone {

class ServiceSession : public ObexSession {
 public:
  ObexResponse handle(const ObexRequest& request) final;

  // An answer that is only a response code.
  static ObexResponse answer(std::uint8_t code);

 protected:
  ServiceSession(std::string service, std::vector<std::uint8_t> target, std::uint32_t connectionId,
                 std::uint64_t linkId, ControlOutput& output);

  // Whether `folder` (names from the root) exists in the service's tree.
  virtual bool folderExists(const std::vector<std::string>& folder) const = 0;
  // Requests on a connected link; std::invalid_argument thrown from them is a Bad Request.
  virtual ObexResponse get(const ObexRequest& request) = 0;
  virtual ObexResponse put(const ObexRequest& request) = 0;

  const std::vector<std::string>& path() const { return path_; }
  std::uint64_t linkId() const { return linkId_; }

 private:
  ObexResponse serve(const ObexRequest& request);
  ObexResponse connect(const ObexRequest& request);
  ObexResponse setPath(const ObexRequest& request);

  std::string service_;
  std::vector<std::uint8_t> target_;
  std::uint32_t connectionId_;
  std::uint64_t linkId_;
  ControlOutput& output_;
  bool connected_ = false;
  std::vector<std::string> path_;
};

}  // namespace veltramonic::phone
