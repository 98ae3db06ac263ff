/*
 * Keeps one remote device's record. Every constructor funnels into the full one, which puts
 * wallClockTicks in place of an empty clock and stamps lastSeen_ from that clock. touch and
 * markStale move the stamp, and isStale measures the clock's current reading against it, so the
 * clock passed in decides all staleness.
 */
#include "core/bt/common/bluetooth_peer.h"

#include <chrono>
#include <utility>

#include "core/common/text_encoding.h"

namespace veltramonic {

int64_t BluetoothPeer::wallClockTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  // Time since the system_clock epoch in 100 ns ticks; duration_cast truncates any finer part.
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

BluetoothPeer::BluetoothPeer(const CMacAddress& address, Clock clock)
    : BluetoothPeer(address, std::wstring(), 0, false, std::move(clock)) {}

BluetoothPeer::BluetoothPeer(const std::string& text, Clock clock)
    : BluetoothPeer(CMacAddress(), utf8ToWide(text), 0, false, std::move(clock)) {}

BluetoothPeer::BluetoothPeer(const CMacAddress& address, const std::wstring& name,
                             uint32_t deviceClass, bool isPaired, Clock clock)
    : address_(address),
      name_(name),
      deviceClass_(deviceClass),
      isPaired_(isPaired),
      clock_(clock ? std::move(clock) : Clock(&wallClockTicks)),
      lastSeen_(clock_()) {}

// A copy is a separate record: it does not share ownership with the original.
BluetoothPeer::BluetoothPeer(const BluetoothPeer& other)
    : boost::enable_shared_from_this<BluetoothPeer>(),
      address_(other.address_),
      name_(other.name_),
      deviceClass_(other.deviceClass_),
      isPaired_(other.isPaired_),
      clock_(other.clock_),
      lastSeen_(other.lastSeen_) {}

BluetoothPeer::~BluetoothPeer() = default;

const CMacAddress& BluetoothPeer::address() const {
  return address_;
}

const std::wstring& BluetoothPeer::name() const {
  return name_;
}

uint32_t BluetoothPeer::deviceClass() const {
  return deviceClass_;
}

BluetoothDeviceType BluetoothPeer::deviceType() const {
  // Bits 8-12 of the class; e.g. class 0x5A020C gives (0x020C & 0x1F00) >> 8 = 2.
  const uint32_t major = (deviceClass_ & 0x1F00) >> 8;
  if (major > 0x09) {
    return BluetoothDeviceType::Unknown;  // 0x1F is "uncategorized"; the rest are reserved
  }
  // Offset by one so Unknown can be 0: major 0 maps to Miscellaneous, and 2 from the example above
  // to 3, Phone.
  return static_cast<BluetoothDeviceType>(major + 1);
}

bool BluetoothPeer::isPaired() const {
  return isPaired_;
}

void BluetoothPeer::update(const std::wstring& name, uint32_t deviceClass, bool isPaired) {
  name_ = name;
  deviceClass_ = deviceClass;
  isPaired_ = isPaired;
}

void BluetoothPeer::touch() {
  lastSeen_ = clock_();
}

void BluetoothPeer::markStale() {
  // With a zero stamp, the difference in isStale is the clock's whole reading, which for the wall
  // clock is far beyond kStaleAfterTicks.
  lastSeen_ = 0;
}

bool BluetoothPeer::isStale() const {
  // Exactly kStaleAfterTicks since the last sighting already counts as stale.
  return clock_() - lastSeen_ >= kStaleAfterTicks;
}

}  // namespace veltramonic
