#include "platform/bluetooth/bluetooth_uuid.h"

#include <gtest/gtest.h>

namespace veltramonic {
namespace platform {
namespace {

TEST(BluetoothUuid, ShortFormsExpandOnTheBaseUuid) {
  // The MAP access server, as written: 00001132-0000-1000-8000-00805F9B34FB.
  const BluetoothUuid mas = {0x00, 0x00, 0x11, 0x32, 0x00, 0x00, 0x10, 0x00,
                             0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  EXPECT_EQ(fromShortUuid(0x1132), mas);
  EXPECT_EQ(shortUuid(mas), 0x1132);
  EXPECT_EQ(shortUuid(fromShortUuid(0xFFFF)), 0xFFFF);
  EXPECT_EQ(fromShortUuid(0), kBluetoothBaseUuid);
}

TEST(BluetoothUuid, OtherUuidsHaveNoShortForm) {
  BluetoothUuid uuid = fromShortUuid(0x112F);
  ASSERT_EQ(shortUuid(uuid), 0x112F);
  // A 32-bit short form (either high byte set), and a change in any byte after the short form.
  for (std::size_t index : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 11u, 15u}) {
    BluetoothUuid changed = uuid;
    changed[index] ^= 0x01;
    EXPECT_EQ(shortUuid(changed), 0) << "byte " << index;
  }
  // The MNS target, a UUID of its own.
  const BluetoothUuid mnsTarget = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                   0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  EXPECT_EQ(shortUuid(mnsTarget), 0);
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
