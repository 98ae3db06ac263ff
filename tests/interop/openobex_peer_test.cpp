// The OpenOBEX peer against itself: the interop tests trust its reports, so both of its modes
// must be right first (multi-packet bodies intact both ways, Connection Id carried, SETPATH
// followed) and it must end by itself when the link goes quiet or away.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/interop/peer_process.h"
#include "tests/interop/test_pattern.h"

namespace veltramonic::interop {
namespace {

using namespace std::chrono_literals;

constexpr auto kPeerDeadline = 60s;  // generous: sanitizer builds run many times slower
// Longer than kPeerDeadline, so that a stuck peer reaches its own deadline and writes a report
// before wait() has to kill it and mark it overran.
constexpr auto kPatience = 90s;
const std::string kTargetHex = "bb582b40420c11dbb0de0800200c9a66";

// Formats the FNV-1a checksum of the pattern body as 16 zero-padded lowercase hex digits (17 bytes
// with the NUL), the form compared with the peer's "checksum" field.
std::string checksumHex(size_t size, uint32_t seed) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(checksum(patternBytes(size, seed))));
  return text;
}

// A connected AF_UNIX stream pair, one end per peer. closeEnd sets the slot to -1, so the
// destructor never closes an end twice. On failure both stay -1 and the test goes on with a
// recorded failure.
struct SocketPair {
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      ADD_FAILURE() << "socketpair failed";
    }
  }
  ~SocketPair() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int end) {
    if (fds[end] >= 0) {
      close(fds[end]);
      fds[end] = -1;
    }
  }
  int fds[2] = {-1, -1};
};

// One transfer shape: the packet size passed to both peers as --mtu and the body length sent each
// way.
struct TransferCase {
  const char* label;
  int mtu;  // 0: OpenOBEX's default
  size_t size;
};

// Lets gtest print a case by its label rather than as raw bytes.
void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << c.label;
}

class PeerTransfer : public ::testing::TestWithParam<TransferCase> {};

// Runs both peers against each other over one socket pair, then checks their two reports against
// each other and against checksums computed here.
TEST_P(PeerTransfer, ClientAndServerAgreeOnEveryByte) {
  const TransferCase& c = GetParam();
  const std::string size = std::to_string(c.size);
  const std::string mtu = std::to_string(c.mtu);
  SocketPair link;
  // The server holds stored.bin built from seed 2. The client puts sent.bin from seed 1, gets it
  // back, gets stored.bin, then walks four SETPATH steps.
  PeerProcess server("server", link.fds[0], kPeerDeadline,
                     {"--mtu", mtu, "--object", "stored.bin", size, "2"});
  PeerProcess client("client", link.fds[1], kPeerDeadline,
                     {"--mtu",     mtu,          "--target",     kTargetHex,       //
                      "--put",     "sent.bin",   "x-bt/message", size,       "1",  //
                      "--get",     "sent.bin",   size,           "1",              //
                      "--get",     "stored.bin", size,           "2",              //
                      "--setpath", "telecom",    "--setpath",    "pb",             //
                      "--setpath", "..",         "--setpath",    ""});
  // The peers hold their own copies. Closing the test's ends means that when one peer exits, the
  // other sees the link end rather than a link the test keeps open.
  link.closeEnd(0);
  link.closeEnd(1);
  const PeerResult clientResult = client.wait(kPatience);
  const PeerResult serverResult = server.wait(kPatience);
  ASSERT_EQ(clientResult.exitCode, 0) << clientResult.describe();
  ASSERT_EQ(serverResult.exitCode, 0) << serverResult.describe();

  // The server reports the Connection Id it gave out, and every later server entry and the
  // client's connect entry must carry that same value.
  const auto connects = serverResult.entries("connect");
  ASSERT_EQ(connects.size(), 1u) << serverResult.describe();
  EXPECT_EQ(connects[0]["target"], kTargetHex);
  const std::string connection = connects[0]["given-conn"];
  const auto clientConnects = clientResult.entries("connect");
  ASSERT_EQ(clientConnects.size(), 1u) << clientResult.describe();
  EXPECT_EQ(clientConnects[0]["conn"], connection);
  EXPECT_EQ(clientConnects[0]["who"], kTargetHex);

  const auto puts = serverResult.entries("put");
  ASSERT_EQ(puts.size(), 1u) << serverResult.describe();
  EXPECT_EQ(puts[0]["conn"], connection);
  EXPECT_EQ(puts[0]["name"], "sent.bin");
  // The type header arrives with its terminating NUL, so the expected string is 13 bytes long, not
  // 12.
  EXPECT_EQ(puts[0]["type"], std::string("x-bt/message", 13));  // with its NUL
  // Both the announced length and the number of bytes actually received must equal the size sent.
  EXPECT_EQ(puts[0]["length"], size);
  EXPECT_EQ(puts[0]["size"], size);
  EXPECT_EQ(puts[0]["checksum"], checksumHex(c.size, 1));

  const auto gets = clientResult.entries("get");
  ASSERT_EQ(gets.size(), 2u) << clientResult.describe();
  for (const auto& get : gets) {
    EXPECT_EQ(get["size"], size) << get["name"];
    EXPECT_EQ(get["match"], "yes") << get["name"];
  }
  // gets[1] is stored.bin, so its checksum must be the one for seed 2.
  EXPECT_EQ(gets[1]["checksum"], checksumHex(c.size, 2));

  std::vector<std::string> paths;
  for (const auto& setPath : serverResult.entries("setpath")) {
    EXPECT_EQ(setPath["conn"], connection);
    paths.push_back(setPath["path"]);
  }
  // Trace: "telecom" gives /telecom, "pb" gives /telecom/pb, ".." goes back to /telecom, and the
  // empty name returns to the root "/".
  EXPECT_EQ(paths, (std::vector<std::string>{"/telecom", "/telecom/pb", "/telecom", "/"}));
  EXPECT_EQ(serverResult.entries("disconnect").size(), 1u);

  // Each side keeps to the packet size the other announced (OpenOBEX's default is 1024).
  const size_t packetLimit = c.mtu == 0 ? 1024 : c.mtu;
  // Each side's largest incoming packet must fit the limit. More than size/limit packets proves
  // the body was split: for SmallestMtu, 70001/255 is 274, so at least 275 packets.
  for (const PeerResult* result : {&clientResult, &serverResult}) {
    const auto packets = result->entries("packets");
    ASSERT_EQ(packets.size(), 1u) << result->describe();
    EXPECT_LE(std::stoul(packets[0]["in-largest"]), packetLimit) << result->describe();
    EXPECT_GT(std::stoul(packets[0]["in-packets"]), c.size / packetLimit) << result->describe();
  }
}

// 300001 and 70001 are not multiples of their packet limits, so the last body packet is a short
// one.
INSTANTIATE_TEST_SUITE_P(Sizes, PeerTransfer,
                         ::testing::Values(TransferCase{"DefaultMtu", 0, 300001},
                                           TransferCase{"SmallestMtu", 255, 70001},
                                           TransferCase{"LargestMtu", 65535, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.label); });

// How a lone peer is left: with its link closed, or with the other end open and silent. Also the
// exit code and "end" status its report must then give.
struct QuietLinkCase {
  const char* label;
  const char* mode;
  bool closeLink;  // else the other end stays open and says nothing
  int exitCode;
  const char* status;
};

void PrintTo(const QuietLinkCase& c, std::ostream* out) {
  *out << c.label;
}

class PeerBound : public ::testing::TestWithParam<QuietLinkCase> {};

// The interop tests rely on the peer ending by itself with a report rather than being killed.
TEST_P(PeerBound, EndsByItselfWithAReport) {
  const QuietLinkCase& c = GetParam();
  SocketPair link;
  // A 500 ms peer deadline, far inside kPatience, so the peer's own bound always fires first.
  PeerProcess peer(c.mode, link.fds[0], 500ms, {"--target", kTargetHex});
  // The peer has its own copy of fds[0]. Closing fds[1] as well makes the peer read the end of the
  // link; otherwise it waits on silence until its deadline.
  link.closeEnd(0);
  if (c.closeLink) {
    link.closeEnd(1);
  }
  const PeerResult result = peer.wait(kPatience);
  // overran false means the peer ended by itself within kPatience rather than being killed by
  // wait().
  EXPECT_FALSE(result.overran);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.describe();
  const auto ends = result.entries("end");
  ASSERT_EQ(ends.size(), 1u) << result.describe();
  EXPECT_EQ(ends[0]["status"], c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PeerBound,
    ::testing::Values(QuietLinkCase{"SilentToServer", "server", false, 3, "deadline"},
                      QuietLinkCase{"SilentToClient", "client", false, 3, "deadline"},
                      QuietLinkCase{"ClosedOnServer", "server", true, 2, "link-closed"},
                      QuietLinkCase{"ClosedOnClient", "client", true, 2, "link-closed"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace veltramonic::interop
