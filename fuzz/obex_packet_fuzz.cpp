// Every byte a phone sends over OBEX goes through these decoders first: whatever the bytes,
// they must stay within the buffer they are given, and what they accept (a packet, or a run of
// headers read one by one) must encode back to exactly the bytes it came from. The client's
// response handling gets the same bytes cut into packets, as its link would hand them over, to
// check that no sequence of answers makes it keep more than its limit. And a server session reads
// the same bytes as a phone's requests off a socket, to check that every answer it gives is a
// framed final response, that nothing it hands on passes its limits, and that it gives back all it
// held once closed.
//
// The first input byte picks the decoder: bit 0 request or response, bit 1 a response to
// CONNECT.

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/obex/obex_client_exchange.h"
#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_protocol.h"
#include "platform/obex/obex_request_builder.h"
#include "platform/obex/obex_server_session.h"
#include "platform/obex/obex_server_stats.h"
#include "platform/obex/obex_wire_header.h"

namespace {

using veltramonic::platform::ObexClientExchange;
using veltramonic::platform::ObexDecodeResult;
using veltramonic::platform::ObexOutgoingPacket;
using veltramonic::platform::ObexPacketView;
using veltramonic::platform::ObexRequestBuilder;
using veltramonic::platform::ObexServerCounters;
using veltramonic::platform::ObexServerSession;
using veltramonic::platform::ObexSettings;
using veltramonic::platform::ObexStream;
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
    // Headers have one encoding each: a header read, written again, is the bytes it came from.
    const veltramonic::platform::ObexWireHeader rebuilt = header.toHeader();
    std::vector<std::uint8_t> encoded;
    if (!rebuilt.valid()) {
      std::abort();
    }
    rebuilt.appendTo(encoded);
    if (encoded != std::vector<std::uint8_t>(bytes.begin() + offset,
                                             bytes.begin() + offset + result.consumed)) {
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

// Reads what the session has answered so far and checks each whole answer's framing. Returns
// whether anything was read.
bool readAnswers(int phone, std::vector<std::uint8_t>& pending) {
  bool any = false;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(phone, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got <= 0) {
      break;
    }
    any = true;
    pending.insert(pending.end(), chunk, chunk + got);
  }
  while (pending.size() >= 3) {
    const std::size_t length = (pending[1] << 8) | pending[2];
    if (length < 3 || length > 0xFFFF) {
      std::abort();
    }
    if (pending.size() < length) {
      break;
    }
    // Every answer is final (the server answers each packet at once) and a defined code.
    if ((pending[0] & veltramonic::platform::obex::kFinalBit) == 0 ||
        !veltramonic::platform::obex::isKnownResponseCode(pending[0])) {
      std::abort();
    }
    pending.erase(pending.begin(), pending.begin() + length);
  }
  return any;
}

// The input as what a phone sends to the server, in one stream.
void checkServerSession(const std::vector<std::uint8_t>& bytes) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    std::abort();
  }
  boost::asio::io_context context(1);
  ObexStream stream(context);
  boost::system::error_code error;
  stream.assign(boost::asio::generic::stream_protocol(AF_UNIX, 0), ends[1], error);
  if (error) {
    std::abort();
  }
  ObexSettings settings;
  settings.maxBodySize = kBodyLimit;
  settings.serverMaxBufferedBodyBytes = kBodyLimit / 2;
  settings.serverMaxQueuedBytes = 64;
  auto counters = std::make_shared<ObexServerCounters>();
  ObexServerSession::Callbacks callbacks;
  callbacks.onRequest = [&settings](std::vector<std::uint8_t>, std::vector<std::uint8_t> body) {
    if (body.size() > settings.serverMaxBufferedBodyBytes) {
      std::abort();
    }
  };
  // The MNS target: the bytes may CONNECT to it or to anything else.
  const std::vector<std::uint8_t> target = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                            0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  auto session = std::make_shared<ObexServerSession>(std::move(stream), settings, target, 1,
                                                     counters, std::move(callbacks));
  session->start();

  const int phone = ends[0];
  std::vector<std::uint8_t> answers;
  std::size_t sent = 0;
  // Bounded: a session that neither reads nor answers any more ends the loop.
  for (int idleRounds = 0; idleRounds < 3;) {
    bool progress = false;
    if (sent < bytes.size()) {
      const ssize_t written =
          ::send(phone, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (written > 0) {
        sent += static_cast<std::size_t>(written);
        progress = true;
      }
    }
    progress = context.poll() > 0 || progress;
    progress = readAnswers(phone, answers) || progress;
    const veltramonic::platform::ObexServerStats stats = counters->snapshot();
    if (stats.bufferedBodyBytes > settings.serverMaxBufferedBodyBytes ||
        stats.queuedBytes > settings.serverMaxQueuedBytes + 0xFFFF) {
      std::abort();
    }
    idleRounds = progress ? 0 : idleRounds + 1;
  }
  session->close();
  session.reset();
  context.poll();
  const veltramonic::platform::ObexServerStats left = counters->snapshot();
  if (left.bufferedBodyBytes != 0 || left.queuedBytes != 0) {
    std::abort();
  }
  ::close(phone);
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
  checkServerSession(bytes);
  return 0;
}
