#pragma once

// Translates the PC's one-byte key codes into HID usages for the report builders.

#include <cstdint>
#include <tuple>

#include "core/common/kv_store.h"

namespace veltramonic {

// No virtual destructor: owners hold translators by shared pointer, which deletes the real type.
class IHIDKeyTranslator {
 public:
  // Implementations are built from the session's configuration.
  using FactoryArgs = std::tuple<const KVStore&>;
  // An entry with no translation.
  static constexpr uint32_t kNoTranslation = 0xFFFFFFFFu;

  // Scan code (bit 7 set for E0 keys; 253-255 power, sleep, wake) to a Keyboard/Keypad usage.
  virtual uint32_t translateKey(int32_t code) = 0;
  // Virtual-key code to a Keyboard/Keypad usage.
  virtual uint32_t translateVirtualKey(int32_t code) = 0;
  // Scan code to a Consumer page usage.
  virtual uint32_t translateConsumerKey(int32_t code) = 0;
  // Scan code to a Generic Desktop system control usage.
  virtual uint32_t translateSystemControlKey(int32_t code) = 0;

 protected:
  ~IHIDKeyTranslator() = default;
};

}  // namespace veltramonic
