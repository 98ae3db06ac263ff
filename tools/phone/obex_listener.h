#pragma once

// One of the phone's OBEX services on a loopback port: accepts links on 127.0.0.1 (port 0: the
// kernel picks one), and serves each on a thread of its own through a FaultRelay and an
// OpenOBEX server with a fresh ObexSession.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tools/phone/control_channel.h"
#include "tools/phone/fault_script.h"
#include "tools/phone/obex_exchange.h"

namespace veltramonic::phone {

class ObexListener {
 public:
  // Throws std::system_error when the port cannot be had. A phone started again on its
  // former `port` takes it back (SO_REUSEADDR) once the PC has closed the old links.
  ObexListener(std::string service, ObexSessionFactory factory, ControlOutput& output,
               std::uint16_t port = 0);
  // Links still being served end with the process: the phone never stops a service alone.
  ~ObexListener() = default;

  ObexListener(const ObexListener&) = delete;
  ObexListener& operator=(const ObexListener&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& service() const { return service_; }
  FaultScript& faults() { return faults_; }
  void start();

 private:
  void acceptLoop();
  void serveLink(int fd, std::uint64_t linkId);

  std::string service_;
  ObexSessionFactory factory_;
  ControlOutput& output_;
  FaultScript faults_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> nextLinkId_{1};
};

}  // namespace veltramonic::phone
