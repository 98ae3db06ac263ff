#pragma once

// One HID link as the phone's HID host sees it: the setup (mode and report descriptor, which
// it parses with its own parser), then the reports, decoded with that descriptor. It keeps
// the keys held, the buttons and the pointer, and reports on the control channel what the
// phone's user would see:
//
//   hid-connected link=N mode=M descriptor-bytes=B reports=R   the descriptor was accepted
//   hid-refused link=N why=...                                 it was not (HANDSHAKE error)
//   hid-key link=N usage=0x04 key=a text=a                     a key went down (text: what it
//                                                              typed, absent for arrows etc.)
//   hid-combo link=N keys=gui+space                            a key went down with ctrl, alt
//                                                              or gui held
//   hid-consumer link=N usage=0x00e9, hid-system link=N usage=0x81
//   hid-click link=N button=1 x=540 y=1200                     a button went down, where the
//                                                              pointer was
//   hid-wheel link=N delta=-1
//   hid-report-error link=N why=...                            a report the descriptor does
//                                                              not describe
//   hid-unplugged link=N                                       the PC unplugged the cable
//
// The pointer starts in the middle of the screen; relative moves go through the phone's
// pointer acceleration, absolute positions (0 to the logical maximum) are scaled to the screen.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/phone/control_channel.h"
#include "tools/phone/hid/pointer_acceleration.h"
#include "tools/phone/hid/report_decoder.h"
#include "tools/phone/hid/report_descriptor.h"

namespace veltramonic::phone::hid {

struct HidHostSettings {
  int screenWidth = 1080;
  int screenHeight = 2400;
  PointerAccelerationSettings acceleration;
};

struct PointerPosition {
  double x = 0;
  double y = 0;
};

class HidHostSession {
 public:
  using Clock = std::chrono::steady_clock;

  HidHostSession(ControlOutput& output, const HidHostSettings& settings, std::uint64_t linkId);

  // The setup frame's payload ('V' 'H' 'L' 01, mode, descriptor); answers the HANDSHAKE result
  // code to send back (0: accepted).
  std::uint8_t onSetup(const std::uint8_t* payload, std::size_t size);
  // A control channel message; true when the link is to be closed (virtual cable unplug).
  bool onControl(const std::uint8_t* message, std::size_t size);
  // An interrupt channel message, received at `receivedAt`.
  void onInterrupt(const std::uint8_t* message, std::size_t size, Clock::time_point receivedAt);

  PointerPosition pointer() const;

 private:
  ControlLine line(const char* kind) const;
  void onKeyboard(const DecodedReport& report);
  void onPointer(const DecodedReport& report, Clock::time_point receivedAt);
  std::optional<std::int64_t> logicalMaximum(std::uint8_t reportId, Usage usage) const;

  ControlOutput& output_;
  const HidHostSettings settings_;
  const std::uint64_t linkId_;
  std::optional<ReportDescriptor> descriptor_;
  PointerAcceleration acceleration_;
  std::vector<std::uint16_t> keysHeld_;
  std::vector<Usage> othersHeld_;  // consumer and system control keys
  std::uint32_t buttons_ = 0;
  mutable std::mutex pointerMutex_;
  PointerPosition pointer_;
};

}  // namespace veltramonic::phone::hid
