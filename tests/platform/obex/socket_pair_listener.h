#pragma once

// A listener for the server engine whose peers are Unix-domain socket pairs made by the test:
// the test holds one end as a scripted phone and chooses the socket options of the server's end
// (a small send buffer makes a peer that never reads felt after a few answers, not megabytes).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <memory>
#include <string>

#include "platform/obex/obex_transport.h"

namespace veltramonic {
namespace platform {
namespace testing {

class SocketPairListener : public ObexListener {
 public:
  ~SocketPairListener() override {
    for (const int end : waiting_) {
      ::close(end);
    }
  }

  boost::system::error_code open(boost::asio::io_context& context) override {
    context_ = &context;
    return {};
  }

  // On the server's loop.
  void asyncAccept(ObexStreamHandler handler) override {
    pending_ = std::move(handler);
    handOver();
  }

  void close() override { pending_ = nullptr; }

  std::string describe() const override { return "socket pairs"; }

  // A new phone, from the test thread: returns its end. The server's end sends through a buffer
  // of `serverSendBuffer` bytes (the kernel's least when that is below it).
  int connect(int serverSendBuffer) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int serverEnd = ends[1];
    EXPECT_EQ(
        ::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &serverSendBuffer, sizeof(serverSendBuffer)),
        0);
    boost::asio::post(*context_, [this, serverEnd] {
      waiting_.push_back(serverEnd);
      handOver();
    });
    return ends[0];
  }

 private:
  void handOver() {
    if (!pending_ || waiting_.empty()) {
      return;
    }
    ObexStream stream(*context_);
    boost::system::error_code error;
    stream.assign(boost::asio::generic::stream_protocol(AF_UNIX, 0), waiting_.front(), error);
    EXPECT_FALSE(error) << error.message();
    waiting_.pop_front();
    // Never from inside asyncAccept: the server asks for the next peer from its handler.
    boost::asio::post(*context_, [handler = std::move(pending_),
                                  stream = std::make_shared<ObexStream>(std::move(stream))] {
      handler(boost::system::error_code(), std::move(*stream));
    });
    pending_ = nullptr;
  }

  boost::asio::io_context* context_ = nullptr;
  ObexStreamHandler pending_;
  std::deque<int> waiting_;
};

}  // namespace testing
}  // namespace platform
}  // namespace veltramonic
