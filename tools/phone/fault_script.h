#pragma once

// What a test makes one of the phone's OBEX services do wrong. A fault names a request packet
// by its number N, counted from when the fault is set (on the command line: from start), over
// every link of the service, 1 being the next packet that arrives:
//
//   drop     the link is closed when packet N arrives (N never reaches the server)
//   silent   packet N and every later packet of that link are read and ignored: the link stays
//            open and nothing more is answered on it
//   hold     packet N is kept until the control channel says "release", then served
//   error    packet N is answered with CODE (final bit set) instead of being served; aim it at
//            the first packet of a request (a later packet of a multi-packet PUT would leave
//            the server halfway through that request)
//
// Written "SERVICE:KIND:N[:CODE]", e.g. "map:drop:3", "map:error:2:0xC3"; CODE is a response
// code (decimal or 0x-hex), only for error.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltramonic::phone {

enum class FaultKind { kNone, kDrop, kSilent, kHold, kError };

const char* faultKindName(FaultKind kind);

struct FaultRule {
  std::string service;
  FaultKind kind = FaultKind::kNone;
  std::uint64_t packet = 0;
  std::uint8_t code = 0;

  // Throws std::invalid_argument naming what is wrong.
  static FaultRule parse(const std::string& text);
};

// What happens to one arriving packet.
struct FaultAction {
  FaultKind kind = FaultKind::kNone;
  std::uint8_t code = 0;
  std::uint64_t packet = 0;    // its number since the service started
  std::uint64_t releases = 0;  // for kHold: the release count to wait beyond
};

// The faults of one service and its packet count. Thread-safe: every link of the service
// counts its packets here.
class FaultScript {
 public:
  void add(FaultKind kind, std::uint64_t packet, std::uint8_t code);
  // Counts one arriving request packet and says what to do with it.
  FaultAction onPacket();
  // How many request packets the service has counted since it started.
  std::uint64_t packets();
  // Lets every held packet go.
  void release();
  // Blocks until release() is called after `action` held its packet.
  void waitForRelease(const FaultAction& action);

 private:
  struct Pending {
    FaultKind kind;
    std::uint64_t at;
    std::uint8_t code;
  };
  std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t packets_ = 0;
  std::uint64_t releases_ = 0;
  std::vector<Pending> pending_;
};

}  // namespace veltramonic::phone
