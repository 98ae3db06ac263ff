#include "core/common/mac_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace veltramonic {
namespace {

struct ParseCase {
  std::string text;
  uint64_t number;        // getUllAddress
  std::wstring textForm;  // empty: the empty address
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class MacAddressParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MacAddressParse, Text) {
  const ParseCase& c = GetParam();
  const CMacAddress address(c.text);
  EXPECT_EQ(address.getUllAddress(), c.number);
  EXPECT_EQ(address.getStdStringAddress(), c.textForm);
  EXPECT_EQ(address.isEmpty(), c.textForm.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacAddressParse,
    ::testing::Values(
        ParseCase{"12:34:56:78:9a:Bc", 0x123456789ABC, L"12:34:56:78:9A:BC"},
        // Separators are never looked at.
        ParseCase{"12-34-56-78-9A-BC", 0x123456789ABC, L"12:34:56:78:9A:BC"},
        ParseCase{"12x34y56z78_9A.BC", 0x123456789ABC, L"12:34:56:78:9A:BC"},
        ParseCase{"00:00:00:00:00:00", 0, L"00:00:00:00:00:00"},
        ParseCase{"ff:FF:fF:Ff:ff:ff", 0xFFFFFFFFFFFF, L"FF:FF:FF:FF:FF:FF"},
        // Anything after the sixth byte is ignored.
        ParseCase{"12:34:56:78:9A:BC:DE", 0x123456789ABC, L"12:34:56:78:9A:BC"},
        // A text that ends early leaves the remaining bytes 0 and still counts as parsed.
        ParseCase{"AA:BB", 0xAABB00000000, L"AA:BB:00:00:00:00"},
        ParseCase{"AA:BB:C", 0xAABB00000000, L"AA:BB:00:00:00:00"},
        ParseCase{"AA:B", 0xAA0000000000, L"AA:00:00:00:00:00"},
        ParseCase{"A", 0, L"00:00:00:00:00:00"}, ParseCase{"", 0, L"00:00:00:00:00:00"},
        // A non-digit where a digit belongs empties the address, even after good bytes.
        ParseCase{"12:3G:56:78:9A:BC", 0, L""}, ParseCase{"12:34:56:78:9A:BG", 0, L""},
        ParseCase{"G2:34:56:78:9A:BC", 0, L""}, ParseCase{" 12:34:56:78:9A:BC", 0, L""},
        ParseCase{"12:34:56:78:9A:B", 0x123456789A00, L"12:34:56:78:9A:00"},
        // Only ASCII hex digits count; a byte >= 0x80 is a character of its own, not a digit.
        ParseCase{"12:34:56:78:9A:\xBC\xBC", 0, L""},
        // A NUL is just another character: it does not end the text.
        ParseCase{std::string("12:34:\0006:78:9A:BC", 17), 0, L""}));

TEST(MacAddress, NumberKeepsTheLow48BitsMostSignificantFirst) {
  const CMacAddress address(uint64_t{0xFFFF123456789ABC});
  EXPECT_EQ(address.getUllAddress(), 0x123456789ABCu);
  EXPECT_EQ(address.getStdStringAddress(), L"12:34:56:78:9A:BC");
  EXPECT_FALSE(address.isEmpty());
}

TEST(MacAddress, ZeroIsAnAddressButDefaultIsEmpty) {
  const CMacAddress zero(uint64_t{0});
  EXPECT_FALSE(zero.isEmpty());
  EXPECT_EQ(zero.getStdStringAddress(), L"00:00:00:00:00:00");

  const CMacAddress empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.getStdStringAddress(), L"");
  EXPECT_EQ(empty.getUllAddress(), 0u);
}

TEST(MacAddress, CopiesKeepEmptiness) {
  const CMacAddress parsed(std::string("01:02:03:04:05:06"));
  const CMacAddress copy(parsed);
  EXPECT_EQ(copy.getUllAddress(), 0x010203040506u);
  EXPECT_EQ(copy.getStdStringAddress(), L"01:02:03:04:05:06");

  // An empty address copies as empty, not as 00:00:00:00:00:00.
  const CMacAddress emptyCopy{CMacAddress()};
  EXPECT_TRUE(emptyCopy.isEmpty());

  CMacAddress assigned(uint64_t{7});
  assigned = CMacAddress(std::string("zz"));
  EXPECT_TRUE(assigned.isEmpty());
  EXPECT_EQ(assigned.getUllAddress(), 0u);
}

}  // namespace
}  // namespace veltramonic
