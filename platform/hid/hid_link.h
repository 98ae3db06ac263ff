#pragma once

// The HID device link: the PC's end of a Bluetooth HID connection to the phone. It connects
// (handing over the report descriptor where the transport needs it, see hid_link_wire.h),
// sends each input report's bytes unchanged on the interrupt channel, unplugs the virtual
// cable, disconnects, and reports a link that drops by itself.
//
// The link owns one thread and io_context; the sockets are touched only there. Public calls
// may come from any thread (except the down handler, which runs on the link's thread and must
// not wait on the link).
//
// Writes are bounded: sendReport only queues, and never blocks. A phone that stops reading
// fills the socket's buffer, then the queue; a report that finds the queue full is dropped
// (the newest, so that the phone gets the reports in the order they were made, with a gap).
// The first drop of a run is logged as a warning, and the count when the phone reads again.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/hid/hid_link_channels.h"
#include "platform/hid/hid_link_wire.h"

namespace veltramonic {
namespace platform {

struct HidLinkSettings {
  // Bounds connect, including the phone's answer to the setup.
  std::chrono::milliseconds connectTimeout{5000};
  // Bounds the wait for a virtual cable unplug to be written, and for a disconnect.
  std::chrono::milliseconds callTimeout{1000};
  // Reports waiting to be written, beyond what the socket holds.
  std::size_t queueLimit = 128;
};

struct HidLinkStats {
  std::uint64_t reportsWritten = 0;  // handed to the socket
  std::uint64_t reportsDropped = 0;  // found the queue full
};

class HidLink {
 public:
  using DownHandler = std::function<void(boost::system::error_code)>;

  explicit HidLink(HidLinkSettings settings = {});
  ~HidLink();
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;

  // Called once per connection that drops by itself (the phone closed it or unplugged the
  // virtual cable, a read or write failed), with HidErrors::SocketIsDisconnected; never after
  // disconnect().
  void setDownHandler(DownHandler handler);

  // Opens the channels and, when the transport needs it, hands the phone `setup` and waits for
  // its HANDSHAKE. Blocks at most connectTimeout. A connected link is disconnected first.
  // Fails with ServiceErrors::ConnectionFailure.
  boost::system::error_code connect(std::unique_ptr<HidLinkConnector> connector,
                                    const HidSetup& setup);
  // Queues one report (DATA header and report id included) for the interrupt channel. Never
  // blocks; dropped (logged) while not connected or when the queue is full.
  void sendReport(const std::uint8_t* data, std::size_t size);
  // Sends HID_CONTROL VIRTUAL_CABLE_UNPLUG on the control channel, then disconnects.
  // ServiceErrors::NotConnected without a link; HidErrors::TimeoutReached when it could not be
  // written within callTimeout.
  boost::system::error_code virtualCableUnplug();
  // Closes the channels (interrupt first); reports not yet written are dropped.
  void disconnect();
  bool isConnected() const;
  HidLinkStats stats() const;

 private:
  struct Connection;
  struct Pending;

  void startWriting(const std::shared_ptr<Connection>& connection);
  void writeNext(const std::shared_ptr<Connection>& connection);
  void onPhoneMessage(const std::shared_ptr<Connection>& connection, HidChannel channel,
                      const std::vector<std::uint8_t>& message);
  void linkDown(const std::shared_ptr<Connection>& connection,
                const boost::system::error_code& why);
  // Runs `job` on the link's thread and waits for it, at most callTimeout.
  void runOnLinkThread(const std::function<void()>& job);

  const HidLinkSettings settings_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
  DownHandler downHandler_;
  HidLinkStats stats_;
  std::thread thread_;
};

}  // namespace platform
}  // namespace veltramonic
