#pragma once

// One phone connected to a published OBEX service: answers its CONNECT (only for the service's
// target), collects each PUT over as many packets as it takes and hands it on whole, and
// answers the rest of the protocol so that the phone never waits for nothing. Lives on the
// server's event loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/obex/obex_link.h"
#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_settings.h"
#include "platform/obex/obex_transport.h"

namespace veltramonic {
namespace platform {

class ObexServerSession : public std::enable_shared_from_this<ObexServerSession> {
 public:
  struct Callbacks {
    // CONNECT accepted.
    std::function<void()> onConnected;
    // A complete PUT: its Type header's value as received (ASCII with its NUL) and its body.
    std::function<void(std::vector<std::uint8_t> type, std::vector<std::uint8_t> body)> onRequest;
    // The link ended (the phone hung up, a timeout mid-request, a framing error).
    std::function<void(ObexServerSession* session)> onEnded;
  };

  ObexServerSession(ObexStream stream, const ObexSettings& settings,
                    std::vector<std::uint8_t> target, std::uint32_t connectionId,
                    Callbacks callbacks);

  void start();
  // Ends the link without calling onEnded.
  void close();

 private:
  void onPacket(const std::uint8_t* data, std::size_t size);
  void onConnect(const ObexPacketView& request);
  void onPut(const ObexPacketView& request);
  void onSetPath(const ObexPacketView& request);
  bool addressedToUs(const ObexPacketView& request);
  void respond(std::uint8_t code, ObexWireHeaderList headers = {});
  void respondToConnect(std::uint8_t code, ObexWireHeaderList headers);
  void endPut();

  std::shared_ptr<ObexLink> link_;
  const ObexSettings settings_;
  const std::vector<std::uint8_t> target_;
  const std::uint32_t connectionId_;
  Callbacks callbacks_;
  ObexPacketView view_;
  bool connected_ = false;
  bool putActive_ = false;
  std::vector<std::uint8_t> putType_;
  std::vector<std::uint8_t> putBody_;
};

}  // namespace platform
}  // namespace veltramonic
