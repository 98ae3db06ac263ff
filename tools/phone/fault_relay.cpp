/*
 * Relays one accepted socket to a server socket pair through two threads. The inbound thread
 * reassembles OBEX packets from the client, asks the shared FaultScript what to do with each, and
 * forwards, drops, swallows, holds or answers them. The outbound thread copies server bytes back
 * to the client. Both threads write to the client through writeExternal, which keeps their writes
 * whole. start() must come first. finish() joins outbound before inbound so the server's last
 * answers reach the client.
 */
#include "tools/phone/fault_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace veltramonic::phone {
namespace {

constexpr std::uint8_t kConnectOpcode = 0x80;

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer fail with an error instead of raising SIGPIPE.
    const ssize_t put = send(fd, data, size, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // A zero-byte send or any error other than EINTR ends the write as failed.
    if (put <= 0) {
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

FaultRelay::FaultRelay(std::string service, std::uint64_t linkId, FaultScript& faults,
                       ControlOutput& output)
    : service_(std::move(service)), linkId_(linkId), faults_(faults), output_(output) {}

FaultRelay::~FaultRelay() {
  if (inner_ >= 0) {
    // Shutting down the inner end makes outbound's read return 0, so finish() can join it even
    // while the server is still open.
    shutdown(inner_, SHUT_RDWR);
  }
  finish();
  if (external_ >= 0) {
    close(external_);
  }
}

int FaultRelay::start(int external) {
  int pair[2];
  // If the pair cannot be made, `external` is not taken over and stays with the caller.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return -1;
  }
  external_ = external;
  // pair[1] stays here as inner_; pair[0] goes to the server. Both descriptors are set before the
  // threads start reading them.
  inner_ = pair[1];
  inbound_ = std::thread([this] { inbound(); });
  outbound_ = std::thread([this] { outbound(); });
  return pair[0];
}

void FaultRelay::finish() {
  if (outbound_.joinable()) {
    // Outbound ends only when the server side closes, so joining it first lets every answer out
    // before inbound is stopped.
    outbound_.join();
  }
  if (inbound_.joinable()) {
    // Wakes the inbound thread if the client's end is still open and quiet.
    shutdown(external_, SHUT_RDWR);
    inbound_.join();
  }
  if (inner_ >= 0) {
    close(inner_);
    inner_ = -1;
  }
}

bool FaultRelay::writeExternal(const std::uint8_t* data, std::size_t size) {
  // Both threads write to the client, so the lock keeps their writes whole.
  std::lock_guard<std::mutex> lock(writeMutex_);
  return writeAll(external_, data, size);
}

void FaultRelay::answerError(std::uint8_t opcode, std::uint8_t code) {
  if (opcode == kConnectOpcode) {
    // A CONNECT answer carries version, flags and maximum packet length before any header.
    const std::uint8_t answer[] = {code, 0x00, 0x07, 0x10, 0x00, 0xFF, 0xFF};
    // Bytes 1 and 2 hold the packet length, as inbound reads it, so a bare answer is 3 bytes.
    writeExternal(answer, sizeof answer);
  } else {
    const std::uint8_t answer[] = {code, 0x00, 0x03};
    writeExternal(answer, sizeof answer);
  }
}

void FaultRelay::inbound() {
  std::vector<std::uint8_t> pending;
  std::vector<std::uint8_t> buffer(65536);
  bool silent = false;
  bool open = true;
  while (open) {
    const ssize_t got = read(external_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    // Reads may split or merge packets, so bytes build up here until a whole packet is present.
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + got);
    while (open && pending.size() >= 3) {
      // The length is big-endian in bytes 1 and 2 and includes the 3-byte header. For example,
      // 0x00 0x05 means a 5-byte packet.
      const std::size_t length = static_cast<std::size_t>(pending[1] << 8 | pending[2]);
      if (length < 3) {
        // Not OBEX: nothing sensible can follow.
        output_.emit(ControlLine("malformed").field("service", service_).number("link", linkId_));
        open = false;
        break;
      }
      // A partial packet waits for the next read.
      if (pending.size() < length) {
        break;
      }
      const std::vector<std::uint8_t> packet(pending.begin(), pending.begin() + length);
      pending.erase(pending.begin(), pending.begin() + length);
      // Once the link is silent, whole packets are still consumed and discarded, so the link stays
      // open with nothing counted or answered.
      if (silent) {
        continue;
      }
      // Every whole packet is counted, including ones that then fault.
      const FaultAction action = faults_.onPacket();
      if (action.kind != FaultKind::kNone) {
        ControlLine line("fault");
        line.field("service", service_)
            .number("link", linkId_)
            .field("kind", faultKindName(action.kind))
            .number("packet", action.packet)
            .hex("opcode", packet[0], 2);
        output_.emit(line);
      }
      switch (action.kind) {
        case FaultKind::kNone:
          // A failed write to the server ends the relay like a drop.
          open = writeAll(inner_, packet.data(), packet.size());
          break;
        case FaultKind::kDrop:
          // For a drop, the packet is never forwarded, and the end of the loop shuts down both
          // sides.
          open = false;
          break;
        case FaultKind::kSilent:
          silent = true;
          break;
        case FaultKind::kHold:
          // This blocks the inbound thread, so later packets of this link wait behind the held
          // one; outbound keeps running.
          faults_.waitForRelease(action);
          output_.emit(ControlLine("released")
                           .field("service", service_)
                           .number("link", linkId_)
                           .number("packet", action.packet));
          open = writeAll(inner_, packet.data(), packet.size());
          break;
        case FaultKind::kError:
          // The server never sees this packet; the answer comes from here.
          answerError(packet[0], action.code);
          break;
      }
    }
  }
  // A dropped link ends both ways at once; otherwise the server sees the end of stream and
  // finishes what it was answering.
  if (!open) {
    shutdown(external_, SHUT_RDWR);
    // Shutting down the inner end both ways ends the server's reads and the outbound thread's
    // read.
    shutdown(inner_, SHUT_RDWR);
  } else {
    shutdown(inner_, SHUT_WR);
  }
}

void FaultRelay::outbound() {
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    const ssize_t got = read(inner_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0 || !writeExternal(buffer.data(), static_cast<std::size_t>(got))) {
      break;
    }
  }
  // Half-closes toward the client, so it still sees the end of stream while inbound may keep
  // reading.
  shutdown(external_, SHUT_WR);
}

}  // namespace veltramonic::phone
