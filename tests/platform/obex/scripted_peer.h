#pragma once

// The other end of an OBEX link, played by the test thread with plain blocking socket calls:
// it reads what the engine sends, packet by packet, and writes back whatever bytes the test
// scripts, well-formed or not. Reads give up after a generous bound so that a broken engine
// fails the test instead of hanging it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <utility>
#include <vector>

#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_request_result.h"
#include "platform/obex/obex_settings.h"

namespace veltramonic {
namespace platform {
namespace testing {

// How long any wait of a test may take before it counts as hung. Generous: sanitizer builds
// run many times slower.
constexpr std::chrono::seconds kWaitBound(30);

using Bytes = std::vector<std::uint8_t>;

class ScriptedPeer {
 public:
  // A connected Unix-domain pair; the engine adopts the other end (takeEngineEnd).
  ScriptedPeer() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    fd_ = ends[0];
    engineEnd_ = ends[1];
    setReadBound();
  }
  // Adopts an accepted or connected socket.
  explicit ScriptedPeer(int fd) : fd_(fd) { setReadBound(); }
  ~ScriptedPeer() {
    close();
    if (engineEnd_ >= 0) {
      ::close(engineEnd_);
    }
  }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int takeEngineEnd() { return std::exchange(engineEnd_, -1); }
  int fd() const { return fd_; }

  // One whole packet as its length field frames it; empty on end of stream or error.
  Bytes readPacket() {
    Bytes packet(3);
    if (!readExactly(packet.data(), 3)) {
      return {};
    }
    const std::size_t length = (packet[1] << 8) | packet[2];
    if (length < 3) {
      ADD_FAILURE() << "the engine sent a packet length below 3";
      return {};
    }
    packet.resize(length);
    if (!readExactly(packet.data() + 3, length - 3)) {
      return {};
    }
    return packet;
  }

  // Reads a request and decodes it; fails the test when it is not a well-formed request.
  ObexPacket readRequest() {
    const Bytes bytes = readPacket();
    ObexPacketView view;
    const ObexDecodeResult result = decodeRequest(bytes.data(), bytes.size(), view);
    EXPECT_TRUE(result.ok()) << describe(result.error);
    return view.toPacket();
  }

  void write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) {
        ADD_FAILURE() << "the scripted peer could not write";
        return;
      }
      done += static_cast<std::size_t>(sent);
    }
  }
  void write(const ObexPacket& packet) { write(packet.encode()); }

  // True once the engine has closed its end (everything it still sends is read and dropped).
  bool waitForEndOfStream() {
    std::uint8_t sink[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, sink, sizeof(sink), 0);
      if (got == 0) {
        return true;
      }
      if (got < 0) {
        return false;
      }
    }
  }

  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  void setReadBound() {
    timeval bound{static_cast<time_t>(kWaitBound.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  }

  bool readExactly(std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::recv(fd_, data + done, size - done, 0);
      if (got <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  int engineEnd_ = -1;
};

// A loopback listener of the test's own, standing in for a phone's service.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  unsigned short port() const { return port_; }
  boost::asio::ip::tcp::endpoint endpoint() const {
    return {boost::asio::ip::address_v4::loopback(), port_};
  }
  // The next connection, or -1 when none comes within the bound.
  int accept() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kWaitBound.count() * 1000)) != 1) {
      return -1;
    }
    return ::accept(fd_, nullptr, nullptr);
  }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// A clock that moves only when the test says so: injected as ObexSettings::clock, it makes
// the engine's inactivity deadline depend on the time the test lets pass, never on how its
// threads are scheduled.
class ManualClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ObexClockSource source() const {
    return [now = now_] { return now->load(); };
  }
  void advance(std::chrono::milliseconds by) { now_->store(now_->load() + by); }
  TimePoint now() const { return now_->load(); }

 private:
  std::shared_ptr<std::atomic<TimePoint>> now_ =
      std::make_shared<std::atomic<TimePoint>>(std::chrono::steady_clock::now());
};

// Lets `step` pass on `clock` again and again until `done` holds (or the wait bound passes).
// A test cannot see when the engine has taken the last bytes it wrote, which count as progress
// and restart the deadline: a single step could land before that.
template <class Condition>
bool letTimePassUntil(ManualClock& clock, std::chrono::milliseconds step, Condition done) {
  const auto bound = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < bound) {
    clock.advance(step);
    if (done()) {
      return true;
    }
  }
  return false;
}

// Collects one completion and lets the test wait for it.
template <class Value>
class Completion {
 public:
  std::function<void(Value)> handler() {
    return [promise = promise_](Value value) { promise->set_value(std::move(value)); };
  }
  bool ready() { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  bool readyWithin(std::chrono::milliseconds patience) {
    return future_.wait_for(patience) == std::future_status::ready;
  }
  // The value, or a test failure (and a default value) when none comes within the bound.
  Value get() {
    if (future_.wait_for(kWaitBound) != std::future_status::ready) {
      ADD_FAILURE() << "no completion within " << kWaitBound.count() << " s";
      return Value();
    }
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<Value>> promise_ = std::make_shared<std::promise<Value>>();
  std::future<Value> future_ = promise_->get_future();
};

// A response packet with the given code and headers.
inline ObexPacket response(std::uint8_t code, ObexWireHeaderList headers = {}) {
  ObexPacket packet;
  packet.code = code;
  packet.headers = std::move(headers);
  return packet;
}

inline ObexWireHeader bodyHeader(std::uint8_t id, const Bytes& all, std::size_t offset,
                                 std::size_t size) {
  return ObexWireHeader::fromBytes(id, Bytes(all.begin() + offset, all.begin() + offset + size));
}

// Bytes 0, 1, 2, ... 250, 0, 1, ...: a body whose every position is checkable.
inline Bytes patternBody(std::size_t size) {
  Bytes body(size);
  for (std::size_t i = 0; i < size; ++i) {
    body[i] = static_cast<std::uint8_t>(i % 251);
  }
  return body;
}

}  // namespace testing
}  // namespace platform
}  // namespace veltramonic
