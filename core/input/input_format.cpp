/*
 * Builds InputFormat from four integers, from another format or from a key-value store, and writes
 * the same four keys back into a new store.
 */
#include "core/input/input_format.h"

namespace veltramonic {

// Every field is zero here, unlike the four-argument constructor, whose default keyboardType is 2:
// InputFormat() has keyboardType 0, while InputFormat(1) has keyboardType 2.
InputFormat::InputFormat() : InputFormat(0, 0, 0, 0) {}

InputFormat::InputFormat(int32_t mouseType, int32_t keyboardType, int32_t touchType,
                         int32_t typeFlags)
    : mouseType(mouseType),
      keyboardType(keyboardType),
      touchType(touchType),
      typeFlags(typeFlags) {}

InputFormat::InputFormat(const InputFormat& other) = default;

InputFormat::InputFormat(const KVStore& store) {
  // A read stores what it did not find; the caller's store stays as it was.
  KVStore reader(store);
  // The keys are read by name, so the order of reads does not matter. Any absent key gives 0.
  mouseType = reader.getIntAt("mouseType", 0);
  touchType = reader.getIntAt("touchType", 0);
  keyboardType = reader.getIntAt("keyboardType", 0);
  typeFlags = reader.getIntAt("typeFlags", 0);
}

// The key names match those the store constructor reads, so InputFormat(f.getAsKVStore()) has the
// same four values as f.
KVStore InputFormat::getAsKVStore() const {
  KVStore store;
  store.setIntAt("mouseType", mouseType);
  store.setIntAt("touchType", touchType);
  store.setIntAt("keyboardType", keyboardType);
  store.setIntAt("typeFlags", typeFlags);
  return store;
}

}  // namespace veltramonic
