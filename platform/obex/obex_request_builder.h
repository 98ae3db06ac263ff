#pragma once

// Lays a request out in packets of the negotiated size (IrOBEX 1.2, 3.3): the Connection Id
// first in every packet, then the caller's other headers in their order, each whole, then the
// body as Body headers with End-of-Body last. Packets are made one at a time, as the peer's
// Continue answers ask for them; the body stays in one shared buffer and each packet only
// points at its run of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_wire_header.h"

namespace veltramonic {
namespace platform {

class ObexRequestBuilder {
 public:
  struct Params {
    // PUT and GET are given without or with the final bit: the builder sets it on the last
    // packet. Other opcodes are sent as given, in a single packet.
    std::uint8_t opcode = 0;
    std::optional<ObexConnectFields> connect;
    std::optional<ObexSetPathFields> setPath;
    std::optional<std::uint32_t> connectionId;
    std::size_t maxPacketLength = obex::kMinPacketLength;
  };

  // Body and End-of-Body headers among `headers` are joined into the body, sent after the
  // others. A single one is taken as it is (a shared body is not copied at all). A Name whose text
  // is only its terminating NUL pair is sent as the empty Name (01 00 03), the form the phone
  // profiles use for "no name".
  ObexRequestBuilder(const Params& params, ObexWireHeaderList headers);

  // Empty when the request can be sent; otherwise why not (a header whose value does not fit
  // its identifier's encoding, a Connection Id given by the caller, a header larger than a
  // packet, or too much for an opcode that allows only one packet).
  const std::string& problem() const { return problem_; }

  std::uint8_t opcode() const { return params_.opcode; }

  // True once every request packet has been made.
  bool done() const { return nextHeader_ == headers_.size() && bodyDone_; }
  ObexOutgoingPacket next();
  // After the last GET packet, each Continue is followed by a bare final GET.
  ObexOutgoingPacket continuation() const;

 private:
  bool isSegmented() const;
  void beginPacket(std::vector<std::uint8_t>& head) const;
  static void finishPacket(ObexOutgoingPacket& packet, std::uint8_t code);
  std::size_t packetOverhead() const;

  Params params_;
  ObexWireHeaderList headers_;
  ObexSharedBytes body_;
  std::size_t nextHeader_ = 0;
  std::size_t bodySent_ = 0;
  bool bodyDone_ = true;
  std::string problem_;
};

}  // namespace platform
}  // namespace veltramonic
