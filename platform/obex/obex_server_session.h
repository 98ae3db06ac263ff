#pragma once

// One phone connected to a published OBEX service: answers its CONNECT (only for the service's
// target, and only once per connection), collects each PUT over as many packets as it takes and
// hands it on whole, and answers the rest of the protocol so that the phone never waits for
// nothing. Nothing it hands on is partial: a PUT refused or interrupted on the way is dropped,
// and the packets the peer still sends for it are answered with the refusal up to its final one,
// never taken as a new PUT. Lives on the server's event loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_server_link.h"
#include "platform/obex/obex_server_stats.h"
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
    // The link ended (the phone hung up, a timeout, a framing error).
    std::function<void(ObexServerSession* session)> onEnded;
  };

  // `counters` are the server's: the session counts its buffered body there and keeps the total
  // within settings.serverMaxBufferedBodyBytes.
  ObexServerSession(ObexStream stream, const ObexSettings& settings,
                    std::vector<std::uint8_t> target, std::uint32_t connectionId,
                    std::shared_ptr<ObexServerCounters> counters, Callbacks callbacks);
  ~ObexServerSession();

  void start();
  // Ends the link without calling onEnded.
  void close();
  bool connected() const { return connected_; }

 private:
  enum class PutState { kIdle, kReceiving, kDiscarding };

  void onPacket(const std::uint8_t* data, std::size_t size);
  void onConnect(const ObexPacketView& request);
  void onPut(const ObexPacketView& request);
  void onSetPath(const ObexPacketView& request);
  // The answer to a request this link may not make yet, if so.
  std::optional<std::uint8_t> refusalOf(const ObexPacketView& request);
  std::optional<std::uint8_t> takeBody(const ObexPacketView& request);
  void respond(std::uint8_t code, ObexWireHeaderList headers = {});
  void respondToConnect(std::uint8_t code, ObexWireHeaderList headers);
  // Answers a request that is not part of a PUT; a PUT it interrupts is dropped.
  void answerOther(std::uint8_t code);
  // Refuses a packet of a PUT with `code`; unless it was the final one, the rest of the PUT
  // gets the same answer.
  void refusePut(std::uint8_t opcode, std::uint8_t code);
  // Forgets the PUT being collected; the rest of it, if any, gets `code` (else PUT state is
  // idle).
  void dropPut(std::optional<std::uint8_t> discardWith);
  void applyIdleTimeout();

  std::shared_ptr<ObexServerLink> link_;
  const ObexSettings settings_;
  const std::vector<std::uint8_t> target_;
  const std::uint32_t connectionId_;
  const std::shared_ptr<ObexServerCounters> counters_;
  Callbacks callbacks_;
  ObexPacketView view_;
  bool connected_ = false;
  PutState putState_ = PutState::kIdle;
  std::uint8_t discardAnswer_ = 0;
  std::vector<std::uint8_t> putType_;
  std::vector<std::uint8_t> putBody_;
  std::optional<std::uint32_t> announcedLength_;
};

}  // namespace platform
}  // namespace veltramonic
