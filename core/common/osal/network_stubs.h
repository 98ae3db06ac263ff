#pragma once

// Network interfaces of the component factory. The library itself never uses
// them; the UWP build had no implementation, so each resolves to its Dummy: every operation
// returns -1 or does nothing. The operations themselves were left to us; they follow BSD
// sockets loosely.

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltramonic {

struct SocketAddress {
  int port = -1;
  std::string address;
};

// A raw socket.
class INativeSocket {
 public:
  class Dummy;
  virtual ~INativeSocket();  // traced
  virtual int open(int family, int type, int protocol) = 0;
  virtual int bind(const std::string& address, int port) = 0;
  virtual int connect(const std::string& address, int port) = 0;
  virtual int send(const uint8_t* data, std::size_t length) = 0;
  virtual int receive(uint8_t* data, std::size_t length) = 0;
  virtual int setOption(int level, int option, int value) = 0;
  virtual void close() = 0;
  virtual SocketAddress localAddress() const = 0;
};

class INativeSocket::Dummy final : public INativeSocket {
 public:
  int open(int, int, int) override { return -1; }
  int bind(const std::string&, int) override { return -1; }
  int connect(const std::string&, int) override { return -1; }
  int send(const uint8_t*, std::size_t) override { return -1; }
  int receive(uint8_t*, std::size_t) override { return -1; }
  int setOption(int, int, int) override { return -1; }
  void close() override {}
  SocketAddress localAddress() const override { return SocketAddress{}; }  // port -1, no text
};

// The listening side of the portable socket layer.
class IOsapiAcceptor {
 public:
  class Dummy;
  virtual ~IOsapiAcceptor();  // traced
  virtual int listen(const std::string& address, int port, int backlog) = 0;
  // The descriptor of an accepted connection.
  virtual int accept() = 0;
  virtual void close() = 0;
};

class IOsapiAcceptor::Dummy final : public IOsapiAcceptor {
 public:
  int listen(const std::string&, int, int) override { return -1; }
  int accept() override { return -1; }
  void close() override {}
};

// A connected socket of the portable socket layer.
class IOsapiSocket {
 public:
  class Dummy;
  virtual ~IOsapiSocket();  // traced
  virtual int connect(const std::string& address, int port) = 0;
  virtual int send(const uint8_t* data, std::size_t length) = 0;
  virtual int receive(uint8_t* data, std::size_t length) = 0;
  virtual void close() = 0;
};

class IOsapiSocket::Dummy final : public IOsapiSocket {
 public:
  int connect(const std::string&, int) override { return -1; }
  int send(const uint8_t*, std::size_t) override { return -1; }
  int receive(uint8_t*, std::size_t) override { return -1; }
  void close() override {}
};

// Tunes the network path of a link (for example its power mode) while a session needs it.
class INetworkOptimizer {
 public:
  class Dummy;
  virtual ~INetworkOptimizer() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class INetworkOptimizer::Dummy final : public INetworkOptimizer {
 public:
  void start() override {}
  void stop() override {}
};

}  // namespace veltramonic
