/*
 * Checks BluetoothPeer: what each constructor sets for address, name, device class and pairing,
 * how staleness follows the last sighting, how update replaces fields, how the device type comes
 * from the class of device, and how shared ownership behaves for a copy. The PeerClock fixture
 * gives the peer a lambda that reads the fixture's own counter. A test therefore moves the peer's
 * time only through advanceSeconds, and the peer must not outlive the fixture.
 */
#include "core/bt/common/bluetooth_peer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

namespace veltramonic {
namespace {

// A wall clock the test moves by hand, starting at a realistic tick count (2023, in 100 ns
// ticks since 1970).
class PeerClock : public ::testing::Test {
 protected:
  int64_t now = 16725312000000000;
  BluetoothPeer::Clock clock() {
    // Captures this, so the peer reads the current value of now at each query, not a copy taken at
    // construction.
    return [this] { return now; };
  }
  // One second is 10,000,000 ticks of 100 ns, so advanceSeconds(30) adds 300,000,000.
  void advanceSeconds(int64_t seconds) { now += seconds * 10000000; }
};

// Fresh at 29 seconds and stale at 30, so the limit counts from construction or the last touch and
// includes exactly 30 seconds.
TEST_F(PeerClock, StaleThirtySecondsAfterTheLastSighting) {
  BluetoothPeer peer(CMacAddress(uint64_t{0x0012AABBCCDD}), clock());
  EXPECT_FALSE(peer.isStale()) << "fresh at construction";
  advanceSeconds(29);
  EXPECT_FALSE(peer.isStale());
  advanceSeconds(1);
  EXPECT_TRUE(peer.isStale()) << "30 seconds is stale";

  peer.touch();
  EXPECT_FALSE(peer.isStale()) << "touch records a sighting";
  peer.markStale();
  EXPECT_TRUE(peer.isStale()) << "marked stale at once";
  peer.touch();
  EXPECT_FALSE(peer.isStale()) << "and fresh again when seen";

  // Forty seconds after the last touch puts the peer past the 30-second limit before update runs.
  advanceSeconds(40);
  peer.update(L"Renamed", 0x5A020C, true);
  EXPECT_TRUE(peer.isStale()) << "an update is not a sighting";
}

// With no clock argument the peer uses a real clock, so only the states right after construction
// and markStale are checked.
TEST(BluetoothPeer, RealClockMakesAFreshPeerAndMarkStaleSticks) {
  BluetoothPeer peer(CMacAddress(uint64_t{1}));
  EXPECT_FALSE(peer.isStale());
  peer.markStale();
  EXPECT_TRUE(peer.isStale());
}

TEST(BluetoothPeer, Constructors) {
  const CMacAddress address(uint64_t{0x0012AABBCCDD});

  // An address alone gives an empty name, class 0 and an unpaired peer.
  const BluetoothPeer byAddress(address);
  EXPECT_EQ(byAddress.address().getUllAddress(), 0x0012AABBCCDDu);
  EXPECT_EQ(byAddress.name(), L"");
  EXPECT_EQ(byAddress.deviceClass(), 0u);
  EXPECT_FALSE(byAddress.isPaired());

  // The text is a name, not an address: a host that passes "12:34:..." gets it as the name.
  // The text is UTF-8, as a host passes it; a byte that is not UTF-8 becomes U+FFFD.
  const BluetoothPeer byText(std::string("Ann's phone \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(byText.address().isEmpty());
  EXPECT_EQ(byText.name(), L"Ann's phone \u00E9 \U0001F600");
  // 0xE9 is the lead byte of a two-byte UTF-8 sequence with nothing after it, so it decodes as the
  // single U+FFFD.
  EXPECT_EQ(BluetoothPeer(std::string("Ann \xE9")).name(), L"Ann \uFFFD");
  const BluetoothPeer addressText(std::string("12:34:56:78:9A:BC"));
  EXPECT_TRUE(addressText.address().isEmpty());
  EXPECT_EQ(addressText.name(), L"12:34:56:78:9A:BC");

  const BluetoothPeer full(address, L"Pixel \u03A9", 0x5A020C, true);
  // The address prints as six upper-case hex pairs separated by colons, most significant byte
  // first.
  EXPECT_EQ(full.address().getStdStringAddress(), L"00:12:AA:BB:CC:DD");
  EXPECT_EQ(full.name(), L"Pixel \u03A9");
  EXPECT_EQ(full.deviceClass(), 0x5A020Cu);
  EXPECT_TRUE(full.isPaired());
}

TEST(BluetoothPeer, UpdateReplacesNameClassAndPairing) {
  BluetoothPeer peer(CMacAddress(uint64_t{2}), L"Old", 0x000100, true);
  peer.update(L"New", 0x5A020C, false);
  EXPECT_EQ(peer.name(), L"New");
  EXPECT_EQ(peer.deviceClass(), 0x5A020Cu);
  // The device type follows the new class: 0x5A020C gives Phone.
  EXPECT_EQ(peer.deviceType(), BluetoothDeviceType::Phone);
  EXPECT_FALSE(peer.isPaired());
  EXPECT_EQ(peer.address().getUllAddress(), 2u);
}

// Bits 8 to 12 select the type. For example, 0x5A020C shifted right by 8 is 0x5A02, and its low
// five bits are 0x02, which is Phone. Major values 0x0A and 0x1F both give Unknown, and 0xFFE0FF
// falls to 0, which is Miscellaneous.
TEST(BluetoothPeer, DeviceTypeFromTheMajorClass) {
  struct Case {
    uint32_t deviceClass;
    BluetoothDeviceType type;
  };
  const std::vector<Case> cases = {
      {0x000000, BluetoothDeviceType::Miscellaneous},
      {0x000104, BluetoothDeviceType::Computer},
      {0x5A020C, BluetoothDeviceType::Phone},
      {0x000300, BluetoothDeviceType::NetworkAccessPoint},
      {0x240404, BluetoothDeviceType::AudioVideo},
      {0x002540, BluetoothDeviceType::Peripheral},
      {0x000680, BluetoothDeviceType::Imaging},
      {0x000704, BluetoothDeviceType::Wearable},
      {0x000800, BluetoothDeviceType::Toy},
      {0x000900, BluetoothDeviceType::Health},
      {0x000A00, BluetoothDeviceType::Unknown},
      {0x001F00, BluetoothDeviceType::Unknown},
      // Service class and minor bits do not count.
      {0xFFE0FF, BluetoothDeviceType::Miscellaneous},
      {0xFFE2FF, BluetoothDeviceType::Phone},
  };
  for (const Case& c : cases) {
    // Puts the failing class value into the test output.
    SCOPED_TRACE(c.deviceClass);
    const BluetoothPeer peer(CMacAddress(), L"", c.deviceClass, false);
    EXPECT_EQ(peer.deviceType(), c.type);
  }
}

TEST(BluetoothPeer, SharedPeerHandsOutItsOwnerAndACopyIsSeparate) {
  // make_shared sets up the enable_shared_from_this owner, so shared_from_this returns a pointer
  // equal to peer.
  const auto peer = boost::make_shared<BluetoothPeer>(CMacAddress(uint64_t{3}), L"Mine", 0, true);
  EXPECT_EQ(peer->shared_from_this(), peer);
  // The copy gets an unowned weak self-reference and its own fields, so updating it leaves the
  // original's name as Mine.
  BluetoothPeer copy(*peer);
  EXPECT_TRUE(copy.weak_from_this().expired()) << "a copy has no owner of its own yet";
  copy.update(L"Other", 0, false);
  EXPECT_EQ(peer->name(), L"Mine");
}

}  // namespace
}  // namespace veltramonic
