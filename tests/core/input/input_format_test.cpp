/*
 * Checks that InputFormat's constructors fill mouseType, keyboardType, touchType and typeFlags in
 * that order, and that the struct reads from and writes to a KVStore under those same key names.
 */
#include "core/input/input_format.h"

#include <gtest/gtest.h>

namespace veltramonic {
namespace {

void expectFormat(const InputFormat& format, int32_t mouse, int32_t keyboard, int32_t touch,
                  int32_t flags) {
  EXPECT_EQ(format.mouseType, mouse);
  EXPECT_EQ(format.keyboardType, keyboard);
  EXPECT_EQ(format.touchType, touch);
  EXPECT_EQ(format.typeFlags, flags);
}

TEST(InputFormat, ConstructorsFillTheFourFieldsInOrder) {
  expectFormat(InputFormat(), 0, 0, 0, 0);
  // A single argument sets mouseType and leaves keyboardType at 2, not 0 as the default
  // constructor does.
  expectFormat(InputFormat(3), 3, 2, 0, 0);
  expectFormat(InputFormat(3, 4), 3, 4, 0, 0);
  expectFormat(InputFormat(3, 2, 1, 2), 3, 2, 1, 2);
  const InputFormat original(5, 6, 7, 8);
  expectFormat(InputFormat(original), 5, 6, 7, 8);
}

TEST(InputFormat, TravelsThroughAStoreUnderItsKeyNames) {
  KVStore store;
  store.setIntAt("mouseType", 3);
  store.setIntAt("keyboardType", 2);
  store.setIntAt("touchType", 1);
  store.setIntAt("typeFlags", 2);
  const InputFormat format(store);
  expectFormat(format, 3, 2, 1, 2);

  KVStore back = InputFormat(9, 8, 7, 6).getAsKVStore();
  EXPECT_EQ(back.getIntAt("mouseType"), 9);
  EXPECT_EQ(back.getIntAt("keyboardType"), 8);
  EXPECT_EQ(back.getIntAt("touchType"), 7);
  EXPECT_EQ(back.getIntAt("typeFlags"), 6);

  // Missing keys read as zero, and the caller's store is not written.
  KVStore partial;
  partial.setIntAt("typeFlags", 3);
  // Only typeFlags was stored, so the other three fields read 0.
  expectFormat(InputFormat(partial), 0, 0, 0, 3);
  KVStore probe(partial);
  // The copy still lacks "mouseType" and returns the fallback 77, so reading the store did not add
  // the missing keys.
  EXPECT_EQ(probe.getIntAt("mouseType", 77), 77);
}

}  // namespace
}  // namespace veltramonic
