#pragma once

// Stands between an accepted socket and the OpenOBEX server that serves it (over a socket
// pair), one thread per direction. The inbound thread cuts the byte stream into OBEX packets
// and counts each with the service's FaultScript, which decides whether the packet goes on,
// is dropped with the link, swallowed, held or answered with an error here. Either side's end
// of stream is passed on to the other.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/phone/control_channel.h"
#include "tools/phone/fault_script.h"

namespace veltramonic::phone {

class FaultRelay {
 public:
  FaultRelay(std::string service, std::uint64_t linkId, FaultScript& faults, ControlOutput& output);
  // Joins both threads (after the server side has closed its descriptor).
  ~FaultRelay();

  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  // Takes `external` (the accepted socket); returns the descriptor the server is to use, or -1.
  int start(int external);
  // Call once the server's descriptor is closed: lets its last packets out, then stops.
  void finish();

 private:
  void inbound();
  void outbound();
  bool writeExternal(const std::uint8_t* data, std::size_t size);
  void answerError(std::uint8_t opcode, std::uint8_t code);

  std::string service_;
  std::uint64_t linkId_;
  FaultScript& faults_;
  ControlOutput& output_;
  int external_ = -1;
  int inner_ = -1;
  std::mutex writeMutex_;
  std::thread inbound_;
  std::thread outbound_;
};

}  // namespace veltramonic::phone
