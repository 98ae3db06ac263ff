// Every byte a phone sends over OBEX goes through these decoders first: whatever the bytes,
// they must stay within the buffer they are given, and what they accept must encode back to
// exactly the bytes it came from. The client's response handling gets the same bytes cut into
// packets, as its link would hand them over, to check that no sequence of answers makes it
// keep more than its limit.
//
// The first input byte picks the decoder: bit 0 request or response, bit 1 a response to
// CONNECT.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/obex/obex_client_exchange.h"
#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_request_builder.h"
#include "platform/obex/obex_wire_header.h"

namespace {

using veltramonic::platform::ObexClientExchange;
using veltramonic::platform::ObexDecodeResult;
using veltramonic::platform::ObexOutgoingPacket;
using veltramonic::platform::ObexPacketView;
using veltramonic::platform::ObexRequestBuilder;
using veltramonic::platform::ObexSettings;
using veltramonic::platform::ObexWireHeaderView;

constexpr std::size_t kBodyLimit = 4096;

void checkPacketDecoders(std::uint8_t mode, const std::vector<std::uint8_t>& bytes) {
  ObexPacketView view;
  const ObexDecodeResult result =
      (mode & 1) != 0
          ? veltramonic::platform::decodeResponse(bytes.data(), bytes.size(), (mode & 2) != 0, view)
          : veltramonic::platform::decodeRequest(bytes.data(), bytes.size(), view);
  if (!result.ok()) {
    return;
  }
  if (result.consumed < 3 || result.consumed > bytes.size()) {
    std::abort();
  }
  const std::vector<std::uint8_t> encoded = view.toPacket().encode();
  if (encoded != std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + result.consumed)) {
    std::abort();
  }
}

void checkHeaderDecoder(const std::vector<std::uint8_t>& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    ObexWireHeaderView header;
    const ObexDecodeResult result =
        veltramonic::platform::decodeHeader(bytes.data() + offset, bytes.size() - offset, header);
    if (!result.ok()) {
      return;
    }
    if (result.consumed == 0 || result.consumed > bytes.size() - offset) {
      std::abort();
    }
    offset += result.consumed;
  }
}

// The input as successive answers to one GET, framed by their length fields.
void checkClientExchange(const std::vector<std::uint8_t>& bytes) {
  ObexSettings settings;
  settings.maxBodySize = kBodyLimit;
  settings.maxIdleContinues = 8;
  ObexRequestBuilder::Params params;
  params.opcode = 0x83;
  params.connectionId = 1;
  params.maxPacketLength = 255;
  ObexClientExchange exchange(ObexRequestBuilder(params, {}), false, settings);
  exchange.firstPacket();
  std::size_t offset = 0;
  while (bytes.size() - offset >= 3) {
    const std::size_t length = (bytes[offset + 1] << 8) | bytes[offset + 2];
    if (length < 3 || length > bytes.size() - offset) {
      return;
    }
    // Exactly the packet, as the link delivers it.
    const std::vector<std::uint8_t> packet(bytes.begin() + offset, bytes.begin() + offset + length);
    ObexOutgoingPacket next;
    const ObexClientExchange::Step step = exchange.onResponse(packet.data(), packet.size(), next);
    const auto& response = exchange.response();
    if (response.body.size() > kBodyLimit) {
      std::abort();
    }
    if (step != ObexClientExchange::Step::kSend) {
      return;
    }
    offset += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // Exactly sized copies: the sanitizer reports any read past their end.
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  checkPacketDecoders(data[0], bytes);
  checkHeaderDecoder(bytes);
  checkClientExchange(bytes);
  return 0;
}
