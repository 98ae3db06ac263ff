// Our OBEX engine against OpenOBEX, an implementation nobody here wrote, over loopback TCP:
// our client against an OpenOBEX server, and an OpenOBEX client against our server. The
// OpenOBEX side is tests/interop/openobex_peer, run as a child process on a socket this test
// opened (OpenOBEX's own TCP helpers turn port 0 into the privileged port 650); its report says
// what it received, packet sizes included, and bodies are compared by checksum there and byte
// for byte here.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/obex/obex_client.h"
#include "platform/obex/obex_protocol.h"
#include "platform/obex/obex_request_result.h"
#include "platform/obex/obex_server.h"
#include "platform/obex/obex_settings.h"
#include "platform/obex/obex_wire_header.h"
#include "tests/interop/peer_process.h"
#include "tests/interop/test_pattern.h"

namespace veltramonic::interop {
namespace {

using namespace std::chrono_literals;
using platform::ObexRequestResult;
using platform::ObexWireHeader;
using platform::ObexWireHeaderList;
using Bytes = std::vector<std::uint8_t>;

// kPatience is longer than the peer's deadline, so the test's waits on a peer's report outlast the
// peer's own run limit.
constexpr auto kPeerDeadline = 60s;  // generous: sanitizer builds run many times slower
constexpr auto kPatience = 90s;

// The MAP access service's OBEX target, bb582b40-420c-11db-b0de-0800200c9a66.
const Bytes kTarget = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                       0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
// kTarget written as lowercase hex, the form the peer's report prints and its --target option
// takes.
const std::string kTargetHex = "bb582b40420c11dbb0de0800200c9a66";
// What the OpenOBEX server hands out; its bytes all differ, so a byte-order slip shows.
constexpr std::uint32_t kPeerConnectionId = 0x0A1B2C3D;

// Formats the shared test_pattern checksum as 16 zero-padded lowercase hex digits, the same text
// the peer reports; the buffer holds those 16 digits plus the NUL.
std::string checksumHex(const Bytes& bytes) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(checksum(bytes)));
  return text;
}

// Name headers: UTF-16BE with the NUL pair, as the engine takes them.
Bytes nameValue(const std::string& ascii) {
  // Each char becomes one 16-bit unit with a zero high byte, so only ASCII maps: "ab" gives 00 61
  // 00 62 00 00. An empty string yields only the NUL pair, the empty Name that SETPATH reads as
  // the root.
  Bytes value;
  for (char c : ascii) {
    value.push_back(0);
    value.push_back(static_cast<std::uint8_t>(c));
  }
  value.push_back(0);
  value.push_back(0);
  return value;
}

ObexWireHeader nameHeader(const std::string& ascii) {
  return ObexWireHeader::fromBytes(platform::obex::kHdrName, nameValue(ascii));
}

// Builds the text shown when a check fails: a response with code 0xC4 prints "code 0xc4"; the
// buffer fits "0x", two digits and the NUL.
std::string describe(const ObexRequestResult& response) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", response.code);
  return "error '" + response.error.message() + "', code " + code + ", " +
         std::to_string(response.body.size()) + " body bytes";
}

// Returns the first header with the id, or null. The pointer refers into response.headers, so it
// is valid only as long as that response is.
const ObexWireHeader* findHeader(const ObexRequestResult& response, std::uint8_t id) {
  for (const auto& header : response.headers) {
    if (header.id() == id) {
      return &header;
    }
  }
  return nullptr;
}

// A completion handed to the engine and waited for here, with a bound.
template <class Result>
class Completion {
 public:
  // The lambda holds its own copy of the shared_ptr, so the promise stays alive while the engine
  // keeps the handler, even if this Completion is gone first. Invoking the handler twice would
  // throw from set_value.
  std::function<void(Result)> handler() {
    return [promise = promise_](Result result) { promise->set_value(std::move(result)); };
  }
  // One-shot: gives nullopt when nothing arrived within kPatience; future::get may be called only
  // once, so a second wait after a result is not allowed.
  std::optional<Result> wait() {
    if (future_.wait_for(kPatience) != std::future_status::ready) {
      return std::nullopt;
    }
    return future_.get();
  }

 private:
  // promise_ is declared before future_, so it already exists when future_'s initializer asks it
  // for its future.
  std::shared_ptr<std::promise<Result>> promise_ = std::make_shared<std::promise<Result>>();
  std::future<Result> future_ = promise_->get_future();
};

// Move-only owner of a POSIX descriptor: -1 means none, reset() closes at most once, and a move
// leaves the source at -1 so only one owner ever closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

// A loopback TCP listener on a port the kernel picks, for our client to connect to.
class LoopbackListener {
 public:
  // SOCK_CLOEXEC keeps this listener from being inherited when a peer process is exec'd.
  LoopbackListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The zeroed port asks the kernel to choose one, which getsockname reads back. On any failure
    // the test records it and port_ stays 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket_.valid() ||
        bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_.get(), 1) != 0 ||
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
  }

  boost::asio::ip::tcp::endpoint endpoint() const {
    return {boost::asio::ip::address_v4::loopback(), port_};
  }

  // The next connection, or an invalid descriptor when none came in time.
  FileDescriptor accept() {
    // Waits at most kPatience (90000 ms). A timeout or poll error gives an invalid descriptor, and
    // so does a failing accept4, which returns -1.
    pollfd watched{socket_.get(), POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) {
      return FileDescriptor();
    }
    return FileDescriptor(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  FileDescriptor socket_;
  std::uint16_t port_ = 0;
};

// Only the endpoint's port is used; the address is always 127.0.0.1. Any failure yields an invalid
// descriptor.
FileDescriptor connectLoopback(const boost::asio::ip::tcp::endpoint& endpoint) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(endpoint.port());
  if (!socket.valid() ||
      connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return FileDescriptor();
  }
  return socket;
}

// =============================================================================================
// Our client, OpenOBEX's server

class OurClientToOpenObex : public ::testing::Test {
 protected:
  // Our client connects over loopback TCP; the accepted socket goes to an OpenOBEX server.
  void connect(std::vector<std::string> peerArguments, const Bytes& target = kTarget) {
    // The OpenOBEX server hands out kPeerConnectionId, so the tests can check our client echoes it
    // byte for byte.
    peerArguments.push_back("--connection-id");
    peerArguments.push_back(std::to_string(kPeerConnectionId));
    LoopbackListener listener;
    client_ = platform::ObexClient::forTcp(listener.endpoint(), platform::ObexSettings{});
    Completion<ObexRequestResult> connected;
    // CONNECT is issued before accepting: our client opens its TCP link as part of it, and the
    // answer arrives only once the OpenOBEX server is serving the accepted socket.
    client_->connect(target, platform::BluetoothUuid{}, connected.handler());
    FileDescriptor link = listener.accept();
    ASSERT_TRUE(link.valid()) << "our client never opened its TCP connection";
    peer_ = std::make_unique<PeerProcess>("server", link.get(), kPeerDeadline, peerArguments);
    // Our copy of the accepted socket is closed, so the peer alone holds the server end and its
    // exit closes the link.
    link.reset();
    const auto answer = connected.wait();
    ASSERT_TRUE(answer) << "CONNECT never completed";
    ASSERT_TRUE(answer->succeeded()) << describe(*answer);
    // Kept so the tests can check the CONNECT answer's Who, Connection Id and packet length.
    connectAnswer_ = *answer;
  }

  ObexRequestResult request(std::uint8_t opcode, ObexWireHeaderList headers) {
    Completion<ObexRequestResult> done;
    client_->request(opcode, std::move(headers), done.handler());
    return awaitResponse(done);
  }

  ObexRequestResult setPath(std::uint8_t flags, ObexWireHeaderList headers) {
    Completion<ObexRequestResult> done;
    client_->setPath(flags, std::move(headers), done.handler());
    return awaitResponse(done);
  }

  ObexRequestResult get(const std::string& name) {
    return request(platform::obex::kOpGet, {nameHeader(name)});
  }

  // DISCONNECT, then the peer's report.
  PeerResult finish() {
    // A missing or failed DISCONNECT is recorded, but the peer's report is still collected, so its
    // entries can explain the failure.
    Completion<boost::system::error_code> done;
    client_->disconnect(true, done.handler());
    const auto error = done.wait();
    EXPECT_TRUE(error) << "DISCONNECT never completed";
    if (error) {
      EXPECT_FALSE(*error) << error->message();
    }
    return peer_->wait(kPatience);
  }

  platform::ObexClient& client() { return *client_; }

  ObexRequestResult connectAnswer_;

 private:
  // On timeout a default result goes back, so the test body continues and its own checks fail with
  // the describe() text.
  static ObexRequestResult awaitResponse(Completion<ObexRequestResult>& done) {
    auto response = done.wait();
    if (!response) {
      ADD_FAILURE() << "the request never completed";
      return ObexRequestResult{};
    }
    return *response;
  }

  // Declared before the client: the client goes first, so the peer sees the link end.
  std::unique_ptr<PeerProcess> peer_;
  std::unique_ptr<platform::ObexClient> client_;
};

struct TransferCase {
  const char* label;
  int peerPacketLength;  // the MTU the OpenOBEX server announces; 0 for its default, 1024
  std::size_t size;
};

void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << c.label;
}

class OurClientTransfers : public OurClientToOpenObex,
                           public ::testing::WithParamInterface<TransferCase> {};

TEST_P(OurClientTransfers, PutAndGetCarryEveryByteInPacketsTheServerTakes) {
  const TransferCase& c = GetParam();
  const Bytes sent = patternBytes(c.size, 1);
  const Bytes stored = patternBytes(c.size, 7);
  // Example: the default case announces 0, so the limit is 1024; "SmallestPackets" gives 255.
  const std::size_t packetLimit = c.peerPacketLength == 0 ? 1024 : c.peerPacketLength;
  // The peer preloads stored.bin with c.size bytes made from seed 7, the same bytes as `stored`.
  ASSERT_NO_FATAL_FAILURE(connect({"--mtu", std::to_string(c.peerPacketLength), "--object",
                                   "stored.bin", std::to_string(c.size), "7"}));

  ASSERT_TRUE(connectAnswer_.connect);
  // Our client must take the packet length the peer announced, not its own.
  EXPECT_EQ(connectAnswer_.connect->maxPacketLength, packetLimit);
  const ObexWireHeader* who = findHeader(connectAnswer_, platform::obex::kHdrWho);
  ASSERT_NE(who, nullptr);
  EXPECT_EQ(who->bytes(), kTarget);

  // Twelve characters plus the terminating NUL give the length of 13.
  const std::string type("x-bt/message", 13);  // Type goes with its NUL
  // The whole object goes in one Body header; the engine must split it into packets within
  // packetLimit, which the peer's in-largest figure checks below.
  const ObexRequestResult put = request(
      platform::obex::kOpPut,
      {nameHeader("sent.bin"),
       ObexWireHeader::fromBytes(platform::obex::kHdrType, Bytes(type.begin(), type.end())),
       ObexWireHeader::fromUint32(platform::obex::kHdrLength, static_cast<std::uint32_t>(c.size)),
       ObexWireHeader::fromBytes(platform::obex::kHdrBody, sent)});
  EXPECT_TRUE(put.succeeded()) << describe(put);

  // Back through OpenOBEX's store: its GET answers are cut at its packet size, not ours.
  const ObexRequestResult roundTrip = get("sent.bin");
  EXPECT_TRUE(roundTrip.succeeded()) << describe(roundTrip);
  EXPECT_TRUE(roundTrip.body == sent) << "got " << roundTrip.body.size() << " bytes";
  const ObexRequestResult preloaded = get("stored.bin");
  EXPECT_TRUE(preloaded.succeeded()) << describe(preloaded);
  EXPECT_TRUE(preloaded.body == stored) << "got " << preloaded.body.size() << " bytes";

  // The connect entry records what our client sent in CONNECT with default ObexSettings: the
  // target, the version and the maximum packet length.
  const PeerResult peer = finish();
  ASSERT_EQ(peer.exitCode, 0) << peer.describe();
  const auto connects = peer.entries("connect");
  ASSERT_EQ(connects.size(), 1u) << peer.describe();
  EXPECT_EQ(connects[0]["target"], kTargetHex);
  EXPECT_EQ(connects[0]["version"], "10");
  EXPECT_EQ(connects[0]["max-packet"], "65535");

  char connection[9];
  // Nine bytes fit eight hex digits and the NUL; 0x0A1B2C3D prints as "0a1b2c3d", the form the
  // peer reports.
  std::snprintf(connection, sizeof connection, "%08x", kPeerConnectionId);
  const auto puts = peer.entries("put");
  ASSERT_EQ(puts.size(), 1u) << peer.describe();
  EXPECT_EQ(puts[0]["headers"].substr(0, 2), "cb") << "Connection Id first";
  EXPECT_EQ(puts[0]["conn"], connection);
  EXPECT_EQ(puts[0]["name"], "sent.bin");
  EXPECT_EQ(puts[0]["type"], type);
  // The Length header we sent and the byte count the peer received must both equal c.size.
  EXPECT_EQ(puts[0]["length"], std::to_string(c.size));
  EXPECT_EQ(puts[0]["size"], std::to_string(c.size));
  EXPECT_EQ(puts[0]["checksum"], checksumHex(sent));
  // Both GETs, the round trip and the preloaded object, must carry the Connection Id and find
  // their object.
  for (const auto& request : peer.entries("get")) {
    EXPECT_EQ(request["conn"], connection) << request["name"];
    EXPECT_EQ(request["result"], "found") << request["name"];
  }
  ASSERT_EQ(peer.entries("disconnect").size(), 1u) << peer.describe();
  EXPECT_EQ(peer.entries("disconnect")[0]["conn"], connection);

  const auto packets = peer.entries("packets");
  ASSERT_EQ(packets.size(), 1u) << peer.describe();
  // in-largest is the biggest packet the peer received, e.g. at most 255 bytes in
  // "SmallestPackets". The report gives "(absent)" for a missing key, so the next check requires
  // that no malformed count was recorded.
  EXPECT_LE(std::stoul(packets[0]["in-largest"]), packetLimit) << peer.describe();
  EXPECT_EQ(packets[0]["in-malformed"], "(absent)") << peer.describe();
}

// 300001 is a size that does not fill whole packets, 1u << 20 is 1048576 bytes, and 255 is the
// smallest packet length; each test is named by its label.
INSTANTIATE_TEST_SUITE_P(Sizes, OurClientTransfers,
                         ::testing::Values(TransferCase{"OddSizeDefaultPackets", 0, 300001},
                                           TransferCase{"MebibyteLargestPackets", 65535, 1u << 20},
                                           TransferCase{"SmallestPackets", 255, 70001}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(OurClientToOpenObex, SetPathWalksDownUpAndToTheRoot) {
  ASSERT_NO_FATAL_FAILURE(connect({}));
  using namespace platform::obex;
  struct Step {
    std::uint8_t flags;
    std::optional<std::string> name;
    std::uint8_t answer;
    const char* path;
  };
  // Each path is where the peer should stand after the step. The last one tries to back up above
  // the root, which is refused with NotFound and leaves the path at "/".
  const std::vector<Step> steps = {
      {kSetPathDontCreate, "telecom", kRspSuccess, "/telecom"},
      {kSetPathDontCreate, "msg", kRspSuccess, "/telecom/msg"},
      {kSetPathBackup | kSetPathDontCreate, std::nullopt, kRspSuccess, "/telecom"},
      {kSetPathDontCreate, "", kRspSuccess, "/"},  // the empty Name: back to the root
      {kSetPathBackup | kSetPathDontCreate, std::nullopt, kRspNotFound, "/"},  // above the root
  };
  for (const Step& step : steps) {
    ObexWireHeaderList headers;
    // nullopt sends no Name header at all, unlike "" which sends an empty Name made of the NUL
    // pair alone.
    if (step.name) {
      headers.push_back(nameHeader(*step.name));
    }
    const ObexRequestResult answer = setPath(step.flags, headers);
    EXPECT_FALSE(answer.error) << step.path << ": " << describe(answer);
    // The final bit is masked off so the bare response code compares with the expected one.
    EXPECT_EQ(answer.code & ~kFinalBit, step.answer) << step.path << ": " << describe(answer);
  }
  // A refusal is an answer: the session goes on.
  const ObexRequestResult missing = get("missing.bin");
  EXPECT_FALSE(missing.error) << describe(missing);
  EXPECT_EQ(missing.code & ~kFinalBit, kRspNotFound) << describe(missing);

  const PeerResult peer = finish();
  ASSERT_EQ(peer.exitCode, 0) << peer.describe();
  const auto walked = peer.entries("setpath");
  ASSERT_EQ(walked.size(), steps.size()) << peer.describe();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    char flags[3];
    // Flags as two lowercase hex digits, the form of the peer's report; a step without a Name
    // expects "(absent)" below.
    std::snprintf(flags, sizeof flags, "%02x", steps[i].flags);
    EXPECT_EQ(walked[i]["flags"], flags) << i;
    EXPECT_EQ(walked[i]["name"], steps[i].name.value_or("(absent)")) << i;
    EXPECT_EQ(walked[i]["path"], steps[i].path) << i;
  }
}

// Without a Target OpenOBEX serves the default (inbox) service: no Who, no Connection Id, so
// none may appear in our requests either.
TEST_F(OurClientToOpenObex, NoTargetMeansNoConnectionId) {
  // An empty target makes our client send CONNECT without a Target header.
  ASSERT_NO_FATAL_FAILURE(connect({}, {}));
  EXPECT_EQ(findHeader(connectAnswer_, platform::obex::kHdrConnectionId), nullptr);
  EXPECT_EQ(findHeader(connectAnswer_, platform::obex::kHdrWho), nullptr);
  const Bytes body = patternBytes(5000, 4);
  const ObexRequestResult put =
      request(platform::obex::kOpPut,
              {nameHeader("inbox.vcf"), ObexWireHeader::fromBytes(platform::obex::kHdrBody, body)});
  EXPECT_TRUE(put.succeeded()) << describe(put);

  const PeerResult peer = finish();
  ASSERT_EQ(peer.exitCode, 0) << peer.describe();
  const auto connects = peer.entries("connect");
  ASSERT_EQ(connects.size(), 1u) << peer.describe();
  EXPECT_FALSE(connects[0].has("target")) << peer.describe();
  const auto puts = peer.entries("put");
  ASSERT_EQ(puts.size(), 1u) << peer.describe();
  // The exact header list the peer saw; a Connection Id header in the PUT would change it.
  EXPECT_EQ(puts[0]["headers"], "01") << peer.describe();
  EXPECT_EQ(puts[0]["checksum"], checksumHex(body));
  const auto disconnects = peer.entries("disconnect");
  ASSERT_EQ(disconnects.size(), 1u) << peer.describe();
  EXPECT_FALSE(disconnects[0].has("conn")) << peer.describe();
}

// The GET needs thousands of 255-byte answers, so the ABORT queued right behind it meets it on
// the wire, however slow the build.
TEST_F(OurClientToOpenObex, AbortEndsALongGetAndTheSessionGoesOn) {
  // At a 255-byte packet length, the 1048576-byte long.bin takes over 4000 answers; short.bin uses
  // seed 8 so it is checked against patternBytes(1000, 8).
  ASSERT_NO_FATAL_FAILURE(connect({"--mtu", "255", "--object", "long.bin", "1048576", "7",
                                   "--object", "short.bin", "1000", "8"}));
  Completion<ObexRequestResult> getting;
  Completion<ObexRequestResult> aborting;
  client().request(platform::obex::kOpGet, {nameHeader("long.bin")}, getting.handler());
  // The ABORT is queued without waiting for the GET, so it goes out while the GET is still in
  // progress.
  client().abort(aborting.handler());
  const auto aborted = aborting.wait();
  ASSERT_TRUE(aborted) << "ABORT never completed";
  EXPECT_TRUE(aborted->succeeded()) << describe(*aborted);
  const auto cut = getting.wait();
  ASSERT_TRUE(cut) << "the aborted GET never completed";
  // The aborted GET completes with operation_aborted rather than delivering a partial body as
  // success.
  EXPECT_EQ(cut->error, boost::asio::error::operation_aborted) << describe(*cut);

  // A complete GET after the abort shows that the connection and session still work.
  const ObexRequestResult next = get("short.bin");
  EXPECT_TRUE(next.succeeded()) << describe(next);
  EXPECT_TRUE(next.body == patternBytes(1000, 8)) << "got " << next.body.size() << " bytes";

  const PeerResult peer = finish();
  ASSERT_EQ(peer.exitCode, 0) << peer.describe();
  EXPECT_EQ(peer.entries("abort").size(), 1u) << peer.describe();
  const auto packets = peer.entries("packets");
  ASSERT_EQ(packets.size(), 1u) << peer.describe();
  EXPECT_NE(packets[0]["in-codes"].find("ffx1"), std::string::npos) << peer.describe();
}

// =============================================================================================
// OpenOBEX's client, our server

struct ReceivedObject {
  Bytes type;
  Bytes body;
};

class OpenObexToOurServer : public ::testing::Test {
 protected:
  // Port 0 lets the kernel pick one. The handler runs on the engine's thread, so received_ is
  // guarded by mutex_, and changed_ wakes a waiting received().
  void SetUp() override {
    server_ = platform::ObexServer::forTcp({boost::asio::ip::address_v4::loopback(), 0},
                                           platform::ObexSettings{});
    server_->setRequestHandler([this](Bytes type, Bytes body) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({std::move(type), std::move(body)});
      changed_.notify_all();
    });
    // Publishing with kTarget gives the target the passing tests connect with;
    // AnotherTargetIsRefused checks a different one is turned away.
    ASSERT_TRUE(server_->publish(0x1133, {}, kTarget));
    // runPeerClient dereferences localEndpoint(), so it must be set once the server is published.
    ASSERT_TRUE(server_->localEndpoint());
  }

  // An OpenOBEX client on a fresh connection to our server, run to its end.
  PeerResult runPeerClient(const std::vector<std::string>& arguments) {
    FileDescriptor link = connectLoopback(*server_->localEndpoint());
    EXPECT_TRUE(link.valid()) << "cannot connect to our server";
    PeerProcess peer("client", link.get(), kPeerDeadline, arguments);
    // As with our client's link, our copy is closed so the peer alone holds this end of the
    // connection.
    link.reset();
    return peer.wait(kPatience);
  }

  // The objects our server handed over, once there are `count` of them (or the wait ran out).
  std::vector<ReceivedObject> received(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns whatever arrived even when the wait runs out with fewer objects, so the caller's
    // size check reports the shortfall.
    changed_.wait_for(lock, kPatience, [&] { return received_.size() >= count; });
    return received_;
  }

  std::unique_ptr<platform::ObexServer> server_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedObject> received_;
};

struct PushCase {
  const char* label;
  int peerPacketLength;  // the MTU the OpenOBEX client announces; 0 for its default, 1024
  std::vector<std::size_t> sizes;
};

void PrintTo(const PushCase& c, std::ostream* out) {
  *out << c.label;
}

class OpenObexPushes : public OpenObexToOurServer,
                       public ::testing::WithParamInterface<PushCase> {};

TEST_P(OpenObexPushes, OurServerDeliversTypeAndBodyIntact) {
  const PushCase& c = GetParam();
  const std::string type = "x-bt/MAP-event-report";
  std::vector<std::string> arguments = {"--mtu", std::to_string(c.peerPacketLength), "--target",
                                        kTargetHex};
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    // Object i is named event<i>.xml and built from seed i + 3, so swapped or mixed-up objects
    // fail the body check.
    arguments.insert(arguments.end(), {"--put", "event" + std::to_string(i) + ".xml", type,
                                       std::to_string(c.sizes[i]), std::to_string(i + 3)});
  }
  // The root is the one folder our server has.
  arguments.insert(arguments.end(), {"--setpath", ""});
  const PeerResult peer = runPeerClient(arguments);
  EXPECT_EQ(peer.exitCode, 0) << peer.describe();

  const auto connects = peer.entries("connect");
  ASSERT_EQ(connects.size(), 1u) << peer.describe();
  EXPECT_EQ(connects[0]["who"], kTargetHex);
  EXPECT_TRUE(connects[0].has("conn")) << peer.describe();
  // The peer's in-largest counts our server's responses, which must fit the packet length the
  // OpenOBEX client announced.
  const std::size_t packetLimit = c.peerPacketLength == 0 ? 1024 : c.peerPacketLength;
  const auto packets = peer.entries("packets");
  ASSERT_EQ(packets.size(), 1u) << peer.describe();
  EXPECT_LE(std::stoul(packets[0]["in-largest"]), packetLimit) << peer.describe();

  const auto objects = received(c.sizes.size());
  ASSERT_EQ(objects.size(), c.sizes.size());
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    // The handler receives Type together with its NUL, so the expected value is the string plus
    // its terminator, size() + 1 bytes.
    EXPECT_EQ(std::string(objects[i].type.begin(), objects[i].type.end()),
              std::string(type.c_str(), type.size() + 1))
        << i;
    EXPECT_TRUE(objects[i].body == patternBytes(c.sizes[i], static_cast<std::uint32_t>(i + 3)))
        << i << ": got " << objects[i].body.size() << " bytes, " << c.sizes[i] << " sent";
  }
}

// The second case pushes two objects on one connection, checking that the server's state carries
// correctly from one PUT to the next.
INSTANTIATE_TEST_SUITE_P(
    Sizes, OpenObexPushes,
    ::testing::Values(PushCase{"OddSizeDefaultPackets", 0, {300001}},
                      PushCase{"MebibyteThenOddSizeLargestPackets", 65535, {1u << 20, 300001}},
                      PushCase{"SmallestPackets", 255, {70001}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OpenObexToOurServer, AnotherTargetIsRefused) {
  // A target that differs from kTarget, with one PUT that must never be carried out.
  const PeerResult peer = runPeerClient({"--target", "00112233445566778899aabbccddeeff", "--put",
                                         "event.xml", "x-bt/MAP-event-report", "100", "1"});
  EXPECT_NE(peer.exitCode, 0) << peer.describe();
  // OpenOBEX turns every CONNECT answer but Success into a parse error, so the answer's code
  // is read from the packet counts: one final Forbidden.
  EXPECT_EQ(peer.entries("parse-error").size(), 1u) << peer.describe();
  const auto packets = peer.entries("packets");
  ASSERT_EQ(packets.size(), 1u) << peer.describe();
  EXPECT_EQ(packets[0]["in-codes"], "c3x1") << peer.describe();
  EXPECT_FALSE(packets[0].has("in-malformed")) << peer.describe();
  // The refused CONNECT ends the client before any PUT.
  EXPECT_TRUE(peer.entries("put").empty()) << peer.describe();
}

}  // namespace
}  // namespace veltramonic::interop
