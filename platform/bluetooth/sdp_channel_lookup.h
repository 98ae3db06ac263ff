#pragma once

// Finds the RFCOMM channel of a service on a phone: one SDP ServiceSearchAttribute request for
// the service class UUID (Bluetooth Core, Service Discovery Protocol), the channel read from the
// protocol descriptor list of the first record that has one. Runs on libbluetooth's non-blocking
// SDP client, driven by the io_context, so that a slow phone never holds the engine's thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bluetooth/bluetooth_uuid.h"

namespace veltramonic {
namespace platform {

class SdpChannelLookup : public std::enable_shared_from_this<SdpChannelLookup> {
 public:
  // On success the channel (1..30); else ObexErrors::TransportConnectionFailed when the SDP
  // server could not be reached, ObexErrors::ServiceDiscoveryFailed when it answered without
  // an RFCOMM channel for the service, or operation_aborted after cancel().
  using Handler = std::function<void(boost::system::error_code, std::uint8_t channel)>;

  static std::shared_ptr<SdpChannelLookup> start(boost::asio::io_context& context,
                                                 std::uint64_t address,
                                                 const BluetoothUuid& serviceUuid, Handler handler);
  ~SdpChannelLookup();

  void cancel();

 private:
  SdpChannelLookup(boost::asio::io_context& context, std::uint64_t address,
                   const BluetoothUuid& serviceUuid, Handler handler);

  void begin();
  void onConnected(const boost::system::error_code& error);
  void onReadable(const boost::system::error_code& error);
  void waitReadable();
  void onResponse(std::uint8_t type, std::uint16_t status, const std::uint8_t* data,
                  std::size_t size);
  void finish(boost::system::error_code error, std::uint8_t channel);
  // Finishes the look-up when a wait on the SDP socket failed; true when it did.
  bool finishOnWaitError(const boost::system::error_code& error);
  void closeSession();

  static void responseCallback(std::uint8_t type, std::uint16_t status, std::uint8_t* data,
                               std::size_t size, void* self);

  boost::asio::io_context& context_;
  const std::uint64_t address_;
  const BluetoothUuid serviceUuid_;
  Handler handler_;
  // libbluetooth's sdp_session_t, an unnamed struct that cannot be declared here.
  void* session_ = nullptr;
  boost::asio::posix::stream_descriptor descriptor_;
  bool answered_ = false;
  boost::system::error_code answerError_;
  std::uint8_t answerChannel_ = 0;
};

}  // namespace platform
}  // namespace veltramonic
