// The strict address form of configuration files, and the number-to-bytes order every other
// form (CMacAddress, BlueZ's bdaddr_t) is built from.

#include "platform/bluetooth/bluetooth_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltramonic {
namespace platform {
namespace {

TEST(BluetoothAddress, ParsesOnlyTheExactForm) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> address;
  };
  const Case cases[] = {
      {"00:11:22:33:44:55", 0x001122334455},
      {"aB:cD:eF:0a:9F:fe", 0xABCDEF0A9FFE},
      {"FF:FF:FF:FF:FF:FF", 0xFFFFFFFFFFFF},
      {"00:11:22:33:44", std::nullopt},      // short
      {"00:11:22:33:44:555", std::nullopt},  // long
      {"00-11-22-33-44-55", std::nullopt},   // other separators
      {"00:11:22:33:44:5G", std::nullopt},   // last digit
      {"G0:11:22:33:44:55", std::nullopt},   // first digit
      {"00:11:22:33:44:55 ", std::nullopt},  // trailing space
      {"0x:11:22:33:44:55", std::nullopt},
      {"00:11:22:33:44\xBA\x35", std::nullopt},  // a byte that is no separator
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseBluetoothAddress(c.text), c.address) << '"' << c.text << '"';
  }
}

TEST(BluetoothAddress, FormatsUpperCaseMostSignificantFirstAndReadsBack) {
  EXPECT_EQ(formatBluetoothAddress(0x00A1B2C3D4E5), "00:A1:B2:C3:D4:E5");
  EXPECT_EQ(formatBluetoothAddress(0), "00:00:00:00:00:00");
  // Only the low 48 bits are an address.
  EXPECT_EQ(formatBluetoothAddress(0xFFFF0102030405F6), "01:02:03:04:05:F6");
  for (std::uint64_t address : {0x0ull, 0x123456789ABCull, 0xFFFFFFFFFFFFull, 0x800000000001ull}) {
    EXPECT_EQ(parseBluetoothAddress(formatBluetoothAddress(address)), address);
  }
}

TEST(BluetoothAddress, BytesAreInWrittenOrder) {
  const BluetoothAddressBytes bytes = bluetoothAddressBytes(0xFF0102030405A6);
  EXPECT_EQ(bytes, (BluetoothAddressBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0xA6}));
  EXPECT_EQ(bluetoothAddressValue(bytes), 0x0102030405A6u);
  EXPECT_EQ(bluetoothAddressValue({0xFF, 0, 0, 0, 0, 0x01}), 0xFF0000000001u);
}

TEST(BluetoothAddress, HexDigitsOfEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(hexDigitValue(static_cast<char32_t>(digits[i])), values[i]) << digits[i];
  }
  // The neighbours of each range, and a wide character whose low byte is a digit.
  for (char32_t other : {U'/', U':', U'@', U'G', U'`', U'g', U' ', char32_t{0x0141}, char32_t{0}}) {
    EXPECT_EQ(hexDigitValue(other), -1) << static_cast<unsigned>(other);
  }
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
