// The peer map file: what a good map yields, and a clear refusal, naming the line, of every
// malformed one.

#include "platform/peer_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace platform {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// Both lines must parse, whatever their layout: a comment line, a blank line, a tab, leading
// spaces, mixed-case hex and a trailing comment. Port 0 is accepted here only because it belongs
// to the mns key; the refusal cases reject it for map.
TEST(PeerMap, BindsAddressesToTheirEndpoints) {
  const PeerMap map = PeerMap::parse(
      "# the emulated phone\n"
      "00:11:22:33:44:55 map=127.0.0.1:5001 pbap=127.0.0.1:5002 hid=127.0.0.1:5003 "
      "mns=127.0.0.1:0\n"
      "\n"
      "   aa:BB:cc:DD:ee:FF\tpbap=[::1]:6000   # only contacts over TCP\n",
      "test map");
  // Lookup is by the address as a 48-bit integer: 00:11:22:33:44:55 becomes 0x001122334455, with
  // the first octet most significant.
  const PeerEndpoints* phone = map.find(0x001122334455);
  ASSERT_NE(phone, nullptr);
  EXPECT_EQ(phone->map, tcp::endpoint(make_address("127.0.0.1"), 5001));
  EXPECT_EQ(phone->pbap, tcp::endpoint(make_address("127.0.0.1"), 5002));
  EXPECT_EQ(phone->hid, tcp::endpoint(make_address("127.0.0.1"), 5003));
  EXPECT_EQ(phone->mns, tcp::endpoint(make_address("127.0.0.1"), 0));

  // Mixed-case hex in the address gives the same integer as upper case. This line names only pbap,
  // so map and mns stay unset and test false.
  const PeerEndpoints* other = map.find(0xAABBCCDDEEFF);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->pbap, tcp::endpoint(make_address("::1"), 6000));
  EXPECT_FALSE(other->map);
  EXPECT_FALSE(other->mns);

  // An address that differs only in its last octet finds nothing, so lookup is by exact address.
  EXPECT_EQ(map.find(0x001122334456), nullptr);
  // A line without a maprecord key leaves the record empty.
  EXPECT_TRUE(phone->mapRecord.empty());
}

TEST(PeerMap, CarriesTheMapServiceRecordBytes) {
  const PeerMap map = PeerMap::parse(
      "00:11:22:33:44:55 map=127.0.0.1:5001 maprecord=350809000135031911aB\n", "test map");
  const PeerEndpoints* phone = map.find(0x001122334455);
  ASSERT_NE(phone, nullptr);
  // Each pair of hex digits becomes one byte, in either case: the final "aB" gives 0xAB.
  const std::vector<std::uint8_t> expected = {0x35, 0x08, 0x09, 0x00, 0x01,
                                              0x35, 0x03, 0x19, 0x11, 0xAB};
  EXPECT_EQ(phone->mapRecord, expected);
  EXPECT_EQ(phone->map, tcp::endpoint(make_address("127.0.0.1"), 5001));
}

TEST(PeerMap, RefusesMalformedLinesNamingThem) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"00:11:22:33:44 map=127.0.0.1:1", "not a Bluetooth address"},
      {"00:11:22:33:44:5G map=127.0.0.1:1", "not a Bluetooth address"},
      {"00-11-22-33-44-55 map=127.0.0.1:1", "not a Bluetooth address"},
      {"00:11:22:33:44:55", "no endpoints"},
      {"00:11:22:33:44:55 map", "not key=address:port"},
      {"00:11:22:33:44:55 ftp=127.0.0.1:1", "unknown key 'ftp'"},
      {"00:11:22:33:44:55 map=127.0.0.1:1 map=127.0.0.1:2", "given twice"},
      {"00:11:22:33:44:55 map=localhost:1", "not an IP address"},
      {"00:11:22:33:44:55 map=127.0.0.1", "not address:port"},
      {"00:11:22:33:44:55 map=::1:5000", "not address:port"},
      {"00:11:22:33:44:55 map=[127.0.0.1]:5000", "not an IP address"},
      {"00:11:22:33:44:55 map=[::1]5000", "not [IPv6 address]:port"},
      {"00:11:22:33:44:55 map=127.0.0.1:65536", "not a port number"},
      {"00:11:22:33:44:55 map=127.0.0.1:", "not a port number"},
      {"00:11:22:33:44:55 map=127.0.0.1:-1", "not a port number"},
      {"00:11:22:33:44:55 map=127.0.0.1:0", "port 0 is only meaningful for the mns"},
      {"00:11:22:33:44:55 maprecord=350", "maprecord: not an even number of hex digits"},
      {"00:11:22:33:44:55 maprecord=35zz", "maprecord: not an even number of hex digits"},
      {"00:11:22:33:44:55 maprecord=", "maprecord: not an even number of hex digits"},
      {"00:11:22:33:44:55 maprecord=3500 maprecord=3500", "'maprecord' given twice"},
      {"00:11:22:33:44:55 maprecord=3504090001", "not one SDP data element sequence"},
      {"00:11:22:33:44:55 maprecord=0900013500", "not one SDP data element sequence"},
      {"00:11:22:33:44:55 maprecord=35020900013500", "not one SDP data element sequence"},
      {"00:11:22:33:44:55 map=127.0.0.1:1 maprecord=0x35", "maprecord: not an even number"},
  };
  // A line that parses falls through to ADD_FAILURE. A refused line must throw PeerMapError,
  // because any other exception escapes the loop.
  for (const auto& bad : cases) {
    try {
      PeerMap::parse(std::string("# first line\n") + bad.line + "\n", "phones.map");
      ADD_FAILURE() << "accepted: " << bad.line;
    } catch (const PeerMapError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("phones.map line 2: "), std::string::npos) << message;
      // The reason is matched as a substring, so a case may give only the start of its message, as
      // the last case does.
      EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
      EXPECT_EQ(error.code(), ConfigurationErrors::code(ConfigurationErrors::FileMalformed));
    }
  }
}

// The same address on two lines is refused even when the lines name different keys; entries are
// not merged.
TEST(PeerMap, RefusesTheSameAddressTwice) {
  EXPECT_THROW(PeerMap::parse("00:11:22:33:44:55 map=127.0.0.1:1\n"
                              "00:11:22:33:44:55 pbap=127.0.0.1:2\n",
                              "phones.map"),
               PeerMapError);
}

// With the variable unset, the result is an empty map. With the variable naming a missing file,
// the plain overload throws, while the overload with an error_code returns an empty map and sets
// FileUnreadable.
TEST(PeerMap, IsReadFromTheFileTheEnvironmentNames) {
  unsetenv(kPeerMapVariable);
  EXPECT_TRUE(PeerMap::fromEnvironment().empty());

  const std::string path = testing::processTempDir() + "/phones.map";
  setenv(kPeerMapVariable, path.c_str(), 1);
  // Named but missing: an error, not an empty map that would quietly send phones to BlueZ.
  EXPECT_THROW(PeerMap::fromEnvironment(), PeerMapError);
  // The level is set before the malformed file is read, because the log check below expects that
  // read's error line.
  set_log_level(kLogError);
  boost::system::error_code error;
  EXPECT_TRUE(PeerMap::fromEnvironment(error).empty());
  EXPECT_EQ(error, ConfigurationErrors::code(ConfigurationErrors::FileUnreadable));

  // Each temporary ofstream is flushed and closed at the end of its statement, before
  // fromEnvironment reads the file; each write also truncates what was there.
  std::ofstream(path) << "00:11:22:33:44:55 hid=127.0.0.1\n";
  EXPECT_TRUE(PeerMap::fromEnvironment(error).empty());
  EXPECT_EQ(error, ConfigurationErrors::code(ConfigurationErrors::FileMalformed));
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("configuration error: " + path + " line 1: hid:"), std::string::npos) << log;

  // The same path is read afresh on each call, so the earlier failures do not stop the good file
  // from loading.
  std::ofstream(path) << "00:11:22:33:44:55 hid=127.0.0.1:7000\n";
  const PeerMap map = PeerMap::fromEnvironment();
  ASSERT_NE(map.find(0x001122334455), nullptr);
  EXPECT_EQ(map.find(0x001122334455)->hid, tcp::endpoint(make_address("127.0.0.1"), 7000));
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
