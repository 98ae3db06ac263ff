#pragma once

// What an input source produces: the kinds of mouse, keyboard and touch events, and flags.

#include <cstdint>

#include "core/common/kv_store.h"

namespace veltramonic {

class InputFormat {
 public:
  // The key of the host's maps from device type to a sample buffer.
  enum DeviceType {
    DEVICE_TYPE_MOUSE = 0,
    DEVICE_TYPE_KEYBOARD = 1,
    DEVICE_TYPE_TOUCH = 2,
  };

  InputFormat();
  InputFormat(int32_t mouseType, int32_t keyboardType = 2, int32_t touchType = 0,
              int32_t typeFlags = 0);
  InputFormat(const InputFormat& other);
  // Reads the keys "mouseType", "touchType", "keyboardType" and "typeFlags" (absent: 0).
  explicit InputFormat(const KVStore& store);
  InputFormat& operator=(const InputFormat& other) = default;

  // A new store with the same four keys.
  KVStore getAsKVStore() const;

  int32_t mouseType;
  int32_t keyboardType;
  int32_t touchType;
  int32_t typeFlags;
};

}  // namespace veltramonic
