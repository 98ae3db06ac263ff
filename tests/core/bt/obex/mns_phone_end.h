#pragma once

// The phone's end of a MAP notification link, written byte by byte (IrOBEX): CONNECT to the MNS
// target, PUT an event report, each answer read back within a bound.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/bt/obex/obex_constants.h"
#include "tests/platform/bluetooth/fake_bluez.h"

namespace veltramonic {
namespace testing_support {

// One OBEX packet written by the phone, and the answer read back (bounded).
inline std::vector<std::uint8_t> obexExchange(int phone, const std::vector<std::uint8_t>& request) {
  EXPECT_EQ(::write(phone, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::vector<std::uint8_t> answer;
  std::size_t expected = 3;
  while (answer.size() < expected) {
    if (!testing_support::waitReadable(phone, kProcessBound)) {
      ADD_FAILURE() << "no answer";
      return answer;
    }
    std::uint8_t chunk[512];
    const ssize_t got = ::read(phone, chunk, std::min(sizeof(chunk), expected - answer.size()));
    if (got <= 0) {
      return answer;  // the link ended
    }
    answer.insert(answer.end(), chunk, chunk + got);
    if (answer.size() >= 3) {
      expected = static_cast<std::size_t>(answer[1]) << 8 | answer[2];
    }
  }
  return answer;
}

inline std::vector<std::uint8_t> withLength(std::vector<std::uint8_t> packet) {
  packet[1] = static_cast<std::uint8_t>(packet.size() >> 8);
  packet[2] = static_cast<std::uint8_t>(packet.size());
  return packet;
}

// CONNECT to the MNS target; returns the Connection Id of a Success answer.
inline std::optional<std::vector<std::uint8_t>> connectToMns(int phone) {
  std::vector<std::uint8_t> connect = {0x80, 0, 0, 0x10, 0x00, 0x20, 0x00, 0x46, 0x00, 0x13};
  const auto target = kMapMessageNotificationTarget.toWire();
  connect.insert(connect.end(), target.begin(), target.end());
  const std::vector<std::uint8_t> answer = obexExchange(phone, withLength(connect));
  if (answer.size() < 12 || answer[0] != 0xA0 || answer[7] != 0xCB) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(answer.begin() + 8, answer.begin() + 12);
}

inline std::vector<std::uint8_t> putEventReport(const std::vector<std::uint8_t>& connectionId,
                                                const std::string& report) {
  std::vector<std::uint8_t> put = {0x82, 0, 0, 0xCB};
  put.insert(put.end(), connectionId.begin(), connectionId.end());
  const std::string type = std::string("x-bt/MAP-event-report") + '\0';
  put.push_back(0x42);
  put.push_back(static_cast<std::uint8_t>((type.size() + 3) >> 8));
  put.push_back(static_cast<std::uint8_t>(type.size() + 3));
  put.insert(put.end(), type.begin(), type.end());
  put.push_back(0x49);
  put.push_back(static_cast<std::uint8_t>((report.size() + 3) >> 8));
  put.push_back(static_cast<std::uint8_t>(report.size() + 3));
  put.insert(put.end(), report.begin(), report.end());
  return withLength(put);
}

}  // namespace testing_support
}  // namespace veltramonic
