/*
 * Serves as the phone's end of the HID link: the constructor binds a listener to a kernel-chosen
 * loopback port and starts one thread that accepts a single connection and reads it. Frames are
 * split by a three-byte header whose second and third bytes give the payload length; the first
 * whole frame is taken as the setup and answered with fixed bytes, and each later frame is
 * counted. The count and the last arrival stamp are published for a benchmark thread that polls
 * received() and then reads lastArrivalNs(). The destructor shuts both sockets so the thread's
 * blocked call returns, then joins it.
 */
#pragma once

// The phone's end of the HID link for the benchmarks: a loopback TCP listener that answers the
// link's setup, then counts each frame and stamps its arrival (nothing is decoded, so the
// reader costs the measured path as little as it can).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veltramonic {
namespace bench {

using Clock = std::chrono::steady_clock;

// Steady-clock nanoseconds from an unspecified epoch, so only differences are meaningful; the
// benchmarks take their start stamps from this same function.
inline std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

class SocketReader {
 public:
  SocketReader() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed port lets bind pick a free one, which getsockname then reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { read(); });
  }
  ~SocketReader() {
    ::shutdown(listener_, SHUT_RDWR);
    if (link_ >= 0) {
      ::shutdown(link_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
    if (link_ >= 0) {
      ::close(link_);
    }
  }

  boost::asio::ip::tcp::endpoint endpoint() const {
    return {boost::asio::ip::address_v4::loopback(), port_};
  }
  std::uint16_t port() const { return port_; }
  std::uint64_t received() const { return received_.load(std::memory_order_acquire); }
  std::int64_t lastArrivalNs() const { return lastArrival_.load(std::memory_order_acquire); }

 private:
  void read() {
    // Only one connection is ever accepted; the listener is not polled again afterwards.
    link_ = ::accept(listener_, nullptr, nullptr);
    if (link_ < 0) {
      return;
    }
    const int on = 1;
    ::setsockopt(link_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<std::uint8_t> buffer;
    std::uint8_t chunk[65536];
    bool setup = true;
    for (;;) {
      const ssize_t got = ::recv(link_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        return;
      }
      // One stamp per recv: every frame completed by this read shares it.
      const std::int64_t arrival = nowNs();
      buffer.insert(buffer.end(), chunk, chunk + got);
      std::size_t at = 0;
      std::uint64_t frames = 0;
      // Each frame is three header bytes plus the big-endian length in bytes 1 and 2, so a header
      // of xx 00 0A needs 13 bytes in the buffer before it counts.
      while (buffer.size() - at >= 3) {
        const std::size_t length = (static_cast<std::size_t>(buffer[at + 1]) << 8) | buffer[at + 2];
        if (buffer.size() - at < 3 + length) {
          break;
        }
        if (setup) {
          setup = false;
          const std::uint8_t answer[] = {0x11, 0x00, 0x01, 0x00};
          ::send(link_, answer, sizeof answer, MSG_NOSIGNAL);
        } else {
          ++frames;
        }
        at += 3 + length;
      }
      // A trailing partial frame stays in the buffer for the next recv to complete.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
      if (frames > 0) {
        // The stamp is stored before the count is raised, so a thread that acquires received() of
        // n or more sees this stamp or a later one.
        lastArrival_.store(arrival, std::memory_order_release);
        received_.fetch_add(frames, std::memory_order_acq_rel);
      }
    }
  }

  int listener_ = -1;
  int link_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::int64_t> lastArrival_{0};
  std::thread thread_;
};

}  // namespace bench
}  // namespace veltramonic
