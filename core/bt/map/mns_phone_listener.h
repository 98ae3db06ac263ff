#pragma once

// The listener of the PC's notification service, narrowed to the session's phone: a stream
// from any other peer is hung up at once and logged, before a byte of it is read. Over TCP the
// phone is the host of its MAP access endpoint in the peer map (loopback for the emulated
// phone); over RFCOMM it is the phone's Bluetooth address.

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/obex/obex_transport.h"

namespace veltramonic {

class MnsPhoneListener : public platform::ObexListener {
 public:
  // Whether a stream comes from the phone, judged by its remote socket address.
  using PeerCheck = std::function<bool(const platform::ObexStream& stream)>;

  MnsPhoneListener(std::unique_ptr<platform::ObexListener> inner, PeerCheck isPhone,
                   std::string phoneText);

  // The listener for the phone at `phoneAddress`, as the peer map (read now) decides it: the
  // phone's mns= address over TCP, else RFCOMM on a free channel. A map that cannot be read
  // gives nullptr and `error`.
  static std::unique_ptr<MnsPhoneListener> forPhone(uint64_t phoneAddress,
                                                    boost::system::error_code& error);
  // TCP streams from `phoneHost` only.
  static std::unique_ptr<MnsPhoneListener> forTcp(const boost::asio::ip::tcp::endpoint& listenOn,
                                                  const boost::asio::ip::address& phoneHost);

  boost::system::error_code open(boost::asio::io_context& context) override;
  void asyncAccept(platform::ObexStreamHandler handler) override;
  void close() override;
  std::string describe() const override;
  std::optional<boost::asio::ip::tcp::endpoint> tcpEndpoint() const override;

 private:
  void acceptNext(std::shared_ptr<platform::ObexStreamHandler> handler);

  std::unique_ptr<platform::ObexListener> inner_;
  PeerCheck isPhone_;
  std::string phoneText_;
};

// The remote TCP address of a stream, or nullopt for a stream that is not TCP.
std::optional<boost::asio::ip::address> remoteIpAddress(const platform::ObexStream& stream);

}  // namespace veltramonic
