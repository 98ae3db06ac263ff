#pragma once

// Where the HID link finds channels that a phone opened to the PC and that another part of the
// process accepted (BlueZ's profile manager hands them over, see BluezSDPController). That part
// registers itself as the process's source; the link looks it up when it connects to a phone
// that the peer map does not route over TCP, and connects out over L2CAP when the source has
// nothing from that phone.
//
// The registry holds the source weakly: a source that is destroyed is gone from it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace veltramonic {
namespace platform {

struct HidChannelPair {
  int control = -1;
  int interrupt = -1;
};

class HidChannelSource {
 public:
  virtual ~HidChannelSource() = default;
  // The channels `address` opened, owned by the caller from the call on. When only one of them is
  // open, waits at most `bound` for the other. nullopt when the phone has not opened both. Tells
  // the source which phone the link serves: channels of any other device are refused from then on.
  virtual std::optional<HidChannelPair> takeChannels(std::uint64_t address,
                                                     std::chrono::milliseconds bound) = 0;
};

// Registers `source` for the process, replacing the one before.
void registerHidChannelSource(const std::shared_ptr<HidChannelSource>& source);
// Removes `source` when it is the registered one.
void unregisterHidChannelSource(const HidChannelSource* source);
// The registered source, if it is still alive.
std::shared_ptr<HidChannelSource> registeredHidChannelSource();

}  // namespace platform
}  // namespace veltramonic
