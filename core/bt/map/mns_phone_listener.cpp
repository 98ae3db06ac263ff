/*
 * Guards the PC's notification listener so that only the session's phone gets through. forPhone
 * reads the peer map and builds either a TCP listener checked against the phone's host or an
 * RFCOMM listener checked against its Bluetooth address; the check is a closure over that address.
 * asyncAccept loops on the inner listener: it hands errors and the phone's stream to the caller,
 * and hangs up any other stream before waiting again. The remaining listener calls pass straight
 * to the inner listener.
 */
#include "core/bt/map/mns_phone_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/common/logging.h"
#include "platform/bluetooth/bluetooth_address.h"
#include "platform/bluetooth/bluez_socket.h"
#include "platform/obex/rfcomm_transport.h"
#include "platform/peer_map.h"

namespace veltramonic {

// Reads the peer's socket address. A failed query, or a family other than IPv4 or IPv6, gives
// nullopt; that covers Bluetooth streams.
std::optional<boost::asio::ip::address> remoteIpAddress(const platform::ObexStream& stream) {
  boost::system::error_code error;
  const auto remote = stream.remote_endpoint(error);
  if (error) {
    return std::nullopt;
  }
  const sockaddr* raw = remote.data();
  // The size is checked before the copy, so a short address is never read past its end.
  if (raw->sa_family == AF_INET && remote.size() >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, raw, sizeof(in));
    // sin_addr is in network order, and ntohl gives the host-order value that address_v4 takes.
    return boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
  }
  if (raw->sa_family == AF_INET6 && remote.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, raw, sizeof(in6));
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
    const boost::asio::ip::address_v6 v6(bytes);
    // A dual-stack listener sees IPv4 phones as mapped addresses.
    if (v6.is_v4_mapped()) {
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
    }
    return v6;
  }
  return std::nullopt;
}

namespace {

std::optional<uint64_t> remoteBluetoothAddress(const platform::ObexStream& stream) {
  boost::system::error_code error;
  const auto remote = stream.remote_endpoint(error);
  if (error || remote.data()->sa_family != AF_BLUETOOTH ||
      remote.size() < sizeof(sa_family_t) + sizeof(bdaddr_t)) {
    return std::nullopt;
  }
  bdaddr_t address{};
  // The Bluetooth address is read from the bytes right after the family field.
  std::memcpy(&address, reinterpret_cast<const uint8_t*>(remote.data()) + sizeof(sa_family_t),
              sizeof(address));
  return platform::fromBdaddr(address);
}

}  // namespace

MnsPhoneListener::MnsPhoneListener(std::unique_ptr<platform::ObexListener> inner, PeerCheck isPhone,
                                   std::string phoneText)
    : inner_(std::move(inner)), isPhone_(std::move(isPhone)), phoneText_(std::move(phoneText)) {}

std::unique_ptr<MnsPhoneListener> MnsPhoneListener::forTcp(
    const boost::asio::ip::tcp::endpoint& listenOn, const boost::asio::ip::address& phoneHost) {
  return std::make_unique<MnsPhoneListener>(
      platform::makeTcpListener(listenOn),
      [phoneHost](const platform::ObexStream& stream) {
        const auto remote = remoteIpAddress(stream);
        // Only an exact host match passes; the remote port is not looked at.
        return remote && *remote == phoneHost;
      },
      phoneHost.to_string());
}

std::unique_ptr<MnsPhoneListener> MnsPhoneListener::forPhone(uint64_t phoneAddress,
                                                             boost::system::error_code& error) {
  const platform::PeerMap map = platform::PeerMap::fromEnvironment(error);
  if (error) {
    return nullptr;
  }
  const platform::PeerEndpoints* entry = map.find(phoneAddress);
  // An entry without an mns endpoint, or no entry at all, falls through to RFCOMM.
  if (entry != nullptr && entry->mns) {
    // The phone reaches us from the host it serves MAP on; an entry without one is a phone on
    // this machine.
    const boost::asio::ip::address phoneHost =
        entry->map ? entry->map->address()
                   : boost::asio::ip::address(boost::asio::ip::address_v4::loopback());
    return forTcp(*entry->mns, phoneHost);
  }
  return std::make_unique<MnsPhoneListener>(
      platform::makeRfcommListener(0),
      [phoneAddress](const platform::ObexStream& stream) {
        const auto remote = remoteBluetoothAddress(stream);
        // Only the low 48 bits of phoneAddress are compared. So 0x0001AABBCCDDEEFF matches a peer
        // whose address converts to 0xAABBCCDDEEFF.
        return remote && *remote == (phoneAddress & 0xFFFFFFFFFFFFull);
      },
      platform::formatBluetoothAddress(phoneAddress));
}

boost::system::error_code MnsPhoneListener::open(boost::asio::io_context& context) {
  return inner_->open(context);
}

void MnsPhoneListener::asyncAccept(platform::ObexStreamHandler handler) {
  // The handler is shared, so each retry reuses the same one without copying it.
  acceptNext(std::make_shared<platform::ObexStreamHandler>(std::move(handler)));
}

void MnsPhoneListener::acceptNext(std::shared_ptr<platform::ObexStreamHandler> handler) {
  inner_->asyncAccept(
      [this, handler](const boost::system::error_code& error, platform::ObexStream stream) {
        if (error || isPhone_(stream)) {
          (*handler)(error, std::move(stream));
          return;
        }
        // For an RFCOMM peer this is nullopt, and the log names the peer generically.
        const auto remote = remoteIpAddress(stream);
        VLT_LOG(kLogWarning, "refusing a notification link from %s: only %s may connect",
                remote ? remote->to_string().c_str() : "a peer that is not the phone",
                phoneText_.c_str());
        platform::hangUp(stream);
        // The server asked for one phone: it still waits for it.
        acceptNext(handler);
      });
}

void MnsPhoneListener::close() {
  inner_->close();
}

std::string MnsPhoneListener::describe() const {
  return inner_->describe() + " for " + phoneText_;
}

std::optional<boost::asio::ip::tcp::endpoint> MnsPhoneListener::tcpEndpoint() const {
  return inner_->tcpEndpoint();
}

}  // namespace veltramonic
