#pragma once

// The library's record of one remote Bluetooth device: address, name, class of device, pairing
// state and when it was last seen. Held through shared pointers by the host and the sessions.

#include <boost/enable_shared_from_this.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "core/common/mac_address.h"

namespace veltramonic {

// From the major device class (Bluetooth Assigned Numbers, class of device bits 8-12).
enum class BluetoothDeviceType : int {
  Unknown = 0,
  Miscellaneous = 1,
  Computer = 2,
  Phone = 3,
  NetworkAccessPoint = 4,
  AudioVideo = 5,
  Peripheral = 6,
  Imaging = 7,
  Wearable = 8,
  Toy = 9,
  Health = 10,
};

class BluetoothPeer : public boost::enable_shared_from_this<BluetoothPeer> {
 public:
  // Wall-clock time in 100-nanosecond ticks; tests hand in their own.
  using Clock = std::function<int64_t()>;
  static int64_t wallClockTicks();
  // 30 seconds without a sighting.
  static constexpr int64_t kStaleAfterTicks = 300000000;

  // Empty name, class 0, not paired.
  explicit BluetoothPeer(const CMacAddress& address, Clock clock = &wallClockTicks);
  // The text (UTF-8, as a host passes it; invalid bytes become U+FFFD) becomes the name; the
  // address stays empty.
  explicit BluetoothPeer(const std::string& text, Clock clock = &wallClockTicks);
  BluetoothPeer(const CMacAddress& address, const std::wstring& name, uint32_t deviceClass,
                bool isPaired, Clock clock = &wallClockTicks);
  BluetoothPeer(const BluetoothPeer& other);
  BluetoothPeer& operator=(const BluetoothPeer& other) = delete;
  virtual ~BluetoothPeer();

  virtual const CMacAddress& address() const;
  virtual const std::wstring& name() const;
  virtual uint32_t deviceClass() const;
  virtual BluetoothDeviceType deviceType() const;
  virtual bool isPaired() const;
  // Replaces what discovery reports; a sighting is recorded by touch(), not here.
  virtual void update(const std::wstring& name, uint32_t deviceClass, bool isPaired);
  virtual void touch();
  virtual void markStale();
  virtual bool isStale() const;

 private:
  const CMacAddress address_;
  std::wstring name_;
  uint32_t deviceClass_;
  bool isPaired_;
  const Clock clock_;
  int64_t lastSeen_;
};

}  // namespace veltramonic
