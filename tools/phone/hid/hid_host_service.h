#pragma once

// The emulated phone's HID host: a loopback TCP listener for the PC's HID link (the framing
// of platform/hid/hid_link_wire.h, read here by the phone's own code), one HidHostSession per
// link. It answers the setup with a HANDSHAKE, ends a link on the PC's virtual cable unplug,
// and reports "hid-disconnected link=N" when the PC closes one.
//
// A phone that stops reading (the fault "hid:silent:N", or stopReadingAt) leaves message N and
// everything after it unread in the socket, with the link open: the PC's writes then back up.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tools/phone/control_channel.h"
#include "tools/phone/hid/hid_host_session.h"

namespace veltramonic::phone::hid {

class HidHostService {
 public:
  HidHostService(ControlOutput& output, HidHostSettings settings = {});
  ~HidHostService();
  HidHostService(const HidHostService&) = delete;
  HidHostService& operator=(const HidHostService&) = delete;

  // Listens on a free loopback port. Throws std::runtime_error.
  void start();
  std::uint16_t port() const { return port_; }

  // Stops reading at the `message`-th message to arrive from now on, over every link (1: the
  // next one).
  void stopReadingAt(std::uint64_t message);
  // The pointer of the latest link, if there was one.
  std::optional<PointerPosition> pointer() const;

 private:
  void acceptLinks();
  void serveLink(int socket, std::uint64_t linkId);
  // Counts one arriving message; true when it is not to be read.
  bool silenced(std::uint64_t linkId);

  ControlOutput& output_;
  const HidHostSettings settings_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::uint64_t messages_ = 0;
  std::optional<std::uint64_t> silentFrom_;
  std::uint64_t links_ = 0;
  std::vector<int> sockets_;
  std::vector<std::thread> linkThreads_;
  std::shared_ptr<HidHostSession> latest_;
};

}  // namespace veltramonic::phone::hid
