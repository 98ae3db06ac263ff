// The HID link against a stand-in HID host: over TCP (setup, handshake, reports, unplug,
// disconnect, a phone that stops reading) and over two adopted packet sockets. This machine's
// kernel has no Bluetooth sockets, so BlueZ L2CAP must fail at once with a clear error.

#include "platform/hid/hid_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "platform/peer_map.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace platform {
namespace {

using boost::system::error_code;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kPatience = std::chrono::seconds(20);
// Two fixed interrupt reports of different lengths (10 and 9 bytes), so each recorded frame or
// received packet can be matched byte for byte against the report that produced it.
const Bytes kKeyA = {0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kMove = {0xA1, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00};

// Loops because one stream recv may return fewer bytes than asked for. It returns false on an
// error or when the peer closes (recv returns 0), which is how serve() learns that the link ended;
// `out` may then be partly filled.
bool readExactly(int fd, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, out, size, 0);
    if (got <= 0) {
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A HID host on loopback TCP that accepts one link: reads the setup, answers it with
// `handshake` (or not at all), then records every frame until the link closes.
struct HostBehaviour {
  // The byte answered on the control channel once the setup frame is in; nullopt leaves the host
  // silent, which the connect-timeout case needs.
  std::optional<std::uint8_t> handshake = hidp::kSuccessful;
  // When false, the host stops reading right after the setup, so the kernel buffers fill up and
  // closed_ is never set.
  bool readReports = true;
};

// serve() runs on its own thread from construction onwards; link_, frames_ and closed_ are shared
// with the test thread under mutex_, and changed_ is signalled on every recorded frame and on
// close.
class StandInHost {
 public:
  using Behaviour = HostBehaviour;

  explicit StandInHost(Behaviour behaviour = {}) : behaviour_(behaviour) {
    // Binding loopback port 0 lets the kernel pick a free port, and getsockname then reads that
    // port back for endpoint().
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, once the listener is bound and listening, so the thread never accepts on a
    // half-built socket.
    thread_ = std::thread([this] { serve(); });
  }

  // Order matters: shutting down the listener wakes an accept() still blocked in serve(), and
  // shutting down the link wakes a blocked recv, so join() can return. Descriptors are closed only
  // after the join, so serve() never works on a closed number.
  ~StandInHost() {
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (link_ >= 0) {
        ::shutdown(link_, SHUT_RDWR);
      }
    }
    thread_.join();
    ::close(listener_);
    if (link_ >= 0) {
      ::close(link_);
    }
  }

  boost::asio::ip::tcp::endpoint endpoint() const {
    return {boost::asio::ip::make_address("127.0.0.1"), port_};
  }

  // Sends a frame to the PC.
  void send(HidChannel channel, const Bytes& message) {
    Bytes wire;
    appendHidFrame(channel, message.data(), message.size(), wire);
    std::lock_guard<std::mutex> lock(mutex_);
    // Holding mutex_ keeps the test thread's send and hangUp from interleaving on link_. serve()
    // calls this for the handshake while not holding the lock. A failed ASSERT only ends this
    // call.
    ASSERT_EQ(::send(link_, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
  }
  // Shuts both directions but keeps the descriptor open; serve() then sees the end of the stream
  // and marks the link closed, and the destructor does the close.
  void hangUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    ::shutdown(link_, SHUT_RDWR);
  }

  // Waits until `count` frames (setup included) have come, or the link closed.
  std::vector<HidFrame> waitForFrames(std::size_t count) {
    // Returns a copy of everything recorded so far, which is fewer than `count` if the link closed
    // or kPatience ran out, so callers check the size themselves.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return frames_.size() >= count || closed_; });
    return frames_;
  }
  bool waitForClose() {
    std::unique_lock<std::mutex> lock(mutex_);
    // False if the link is still open after kPatience; with readReports false it is always false,
    // because serve() then never sets closed_.
    return changed_.wait_for(lock, kPatience, [&] { return closed_; });
  }

 private:
  void serve() {
    // Accepts one link only. accept() fails when the destructor shuts the listener before anyone
    // connected, and serve() then returns without marking the link closed.
    const int link = ::accept(listener_, nullptr, nullptr);
    if (link < 0) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      link_ = link;
    }
    bool setupDone = false;
    for (;;) {
      if (setupDone && !behaviour_.readReports) {
        break;  // a phone that stops reading: the link stays open, nothing more is read
      }
      std::uint8_t header[kHidFrameHeaderSize];
      if (!readExactly(link, header, sizeof header)) {
        break;
      }
      // Bytes 1 and 2 of the header are the length, high byte first; a zero length gives an empty
      // message, and readExactly then returns true at once.
      Bytes message((header[1] << 8) | header[2]);
      if (!readExactly(link, message.data(), message.size())) {
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The channel byte is cast without a check, so the recorded frame keeps whatever the link
        // sent.
        frames_.push_back(HidFrame{static_cast<HidChannel>(header[0]), message});
      }
      changed_.notify_all();
      // The answer goes out only after the first frame has been recorded, so frames[0] is always
      // what the link sent first, the setup in these tests.
      if (!setupDone) {
        setupDone = true;
        if (behaviour_.handshake) {
          send(HidChannel::Control, {*behaviour_.handshake});
        }
      }
    }
    // A stalled host leaves without setting closed_, and link_ stays open until the destructor, so
    // the link's writes meet a full buffer rather than an error.
    if (setupDone && !behaviour_.readReports) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  const Behaviour behaviour_;
  int listener_ = -1;
  int link_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HidFrame> frames_;
  bool closed_ = false;
  std::thread thread_;
};

// Counts the link's down notices.
struct DownCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<error_code> notices;

  // Records each reason in order and wakes any waiter. The returned handler keeps a pointer to
  // this DownCount.
  HidLink::DownHandler handler() {
    return [this](error_code why) {
      std::lock_guard<std::mutex> lock(mutex);
      notices.push_back(why);
      changed.notify_all();
    };
  }
  // Returns the count rather than a flag, so a caller can check that exactly one notice had
  // arrived.
  std::size_t waitForOne() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kPatience, [&] { return !notices.empty(); });
    return notices.size();
  }
  std::size_t now() {
    std::lock_guard<std::mutex> lock(mutex);
    return notices.size();
  }
};

// Mode 2 with the link descriptor for that same mode; used both to connect and as the setup the
// host is expected to decode.
HidSetup relativeSetup() {
  return HidSetup{2, linkReportDescriptor(2)};
}

TEST(HidLinkTcp, ConnectHandsOverTheSetupThenReportsArriveUnchanged) {
  StandInHost host;
  HidLink link;
  ASSERT_FALSE(link.connect(makeTcpHidConnector(host.endpoint()), relativeSetup()));
  EXPECT_TRUE(link.isConnected());
  link.sendReport(kKeyA.data(), kKeyA.size());
  link.sendReport(kMove.data(), kMove.size());

  // Three frames: the setup first, then the two reports in the order they were sent.
  const std::vector<HidFrame> frames = host.waitForFrames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].channel, HidChannel::Setup);
  EXPECT_EQ(decodeHidSetup(frames[0].message.data(), frames[0].message.size()), relativeSetup());
  EXPECT_EQ(frames[1], (HidFrame{HidChannel::Interrupt, kKeyA}));
  EXPECT_EQ(frames[2], (HidFrame{HidChannel::Interrupt, kMove}));
}

// All three ways to fail, a refusing host, a silent one and a closed port, report the same
// ConnectionFailure.
TEST(HidLinkTcp, ConnectFailsWhenThePhoneRefusesOrNeverAnswers) {
  const error_code failure = ServiceErrors::code(ServiceErrors::ConnectionFailure);
  {
    // This host answers the setup with an error handshake byte instead of success.
    StandInHost refusing({hidp::kErrInvalidParameter, true});
    HidLink link;
    EXPECT_EQ(link.connect(makeTcpHidConnector(refusing.endpoint()), relativeSetup()), failure);
    EXPECT_FALSE(link.isConnected());
  }
  {
    StandInHost silent({std::nullopt, true});
    HidLinkSettings settings;
    // A short bound, so the silent case ends after 100 ms.
    settings.connectTimeout = std::chrono::milliseconds(100);
    HidLink link(settings);
    EXPECT_EQ(link.connect(makeTcpHidConnector(silent.endpoint()), relativeSetup()), failure);
    EXPECT_FALSE(link.isConnected());
    // The link gave up on it and closed the stream.
    EXPECT_TRUE(silent.waitForClose());
  }
  {
    boost::asio::ip::tcp::endpoint nobody;
    {
      // Once this host is destroyed nothing listens on its port any more, so the connect below is
      // refused.
      StandInHost gone;  // its port, closed again
      nobody = gone.endpoint();
    }
    HidLink link;
    EXPECT_EQ(link.connect(makeTcpHidConnector(nobody), relativeSetup()), failure);
  }
}

TEST(HidLinkTcp, VirtualCableUnplugReachesThePhoneAndClosesWithoutADownNotice) {
  StandInHost host;
  HidLink link;
  DownCount down;
  link.setDownHandler(down.handler());
  // Before any connect, unplug reports NotConnected and sends nothing.
  EXPECT_EQ(link.virtualCableUnplug(), ServiceErrors::code(ServiceErrors::NotConnected));
  ASSERT_FALSE(link.connect(makeTcpHidConnector(host.endpoint()), relativeSetup()));
  EXPECT_FALSE(link.virtualCableUnplug());
  EXPECT_FALSE(link.isConnected());
  // Waiting for the close first means every frame the link sent has been recorded before they are
  // read: the setup, then the control message 0x15.
  ASSERT_TRUE(host.waitForClose());
  const std::vector<HidFrame> frames = host.waitForFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], (HidFrame{HidChannel::Control, {0x15}}));
  // A link-initiated unplug ends the link without calling the down handler.
  EXPECT_EQ(down.now(), 0u);
}

TEST(HidLinkTcp, DisconnectClosesTheStreamWithoutADownNotice) {
  StandInHost host;
  HidLink link;
  DownCount down;
  link.setDownHandler(down.handler());
  ASSERT_FALSE(link.connect(makeTcpHidConnector(host.endpoint()), relativeSetup()));
  link.disconnect();
  EXPECT_FALSE(link.isConnected());
  EXPECT_TRUE(host.waitForClose());
  // Reports after the disconnect go nowhere (and do not crash).
  link.sendReport(kKeyA.data(), kKeyA.size());
  // Neither disconnect() nor the report sent afterwards produced a down notice.
  EXPECT_EQ(down.now(), 0u);
}

TEST(HidLinkTcp, ThePhoneEndingTheLinkRaisesOneDownNotice) {
  struct Case {
    const char* what;
    bool unplug;
  };
  // Both ways the phone can end the link, by hanging up or by sending the control message 0x15,
  // must end in the same single notice.
  for (const Case c : {Case{"hang-up", false}, Case{"phone's virtual cable unplug", true}}) {
    StandInHost host;
    HidLink link;
    DownCount down;
    link.setDownHandler(down.handler());
    ASSERT_FALSE(link.connect(makeTcpHidConnector(host.endpoint()), relativeSetup())) << c.what;
    if (c.unplug) {
      host.send(HidChannel::Control, {0x15});
    } else {
      host.hangUp();
    }
    ASSERT_EQ(down.waitForOne(), 1u) << c.what;
    EXPECT_EQ(down.notices[0], HidErrors::code(HidErrors::SocketIsDisconnected)) << c.what;
    EXPECT_FALSE(link.isConnected()) << c.what;
    link.disconnect();
    EXPECT_EQ(down.now(), 1u) << c.what;
  }
}

TEST(HidLinkTcp, APhoneThatStopsReadingMakesReportsDropNotBlock) {
  // Handshake success, then no reading at all.
  StandInHost stalled({hidp::kSuccessful, false});
  HidLinkSettings settings;
  // Caps the reports waiting for the socket at 8, so the excess is dropped instead of queued or
  // waited for.
  settings.queueLimit = 8;
  HidLink link(settings);
  ASSERT_FALSE(link.connect(makeTcpHidConnector(stalled.endpoint()), relativeSetup()));
  // Far more than the kernel's socket buffers hold (a few megabytes), so that a link that
  // waited for the socket would stop here; every call must return on its own.
  constexpr std::uint64_t kReports = 2'000'000;
  // Bytes each report takes on the wire: the 9-byte message plus the frame header.
  const std::uint64_t bytesPerReport = kMove.size() + kHidFrameHeaderSize;
  for (std::uint64_t i = 0; i < kReports; ++i) {
    link.sendReport(kMove.data(), kMove.size());
  }
  const HidLinkStats stats = link.stats();
  EXPECT_GT(stats.reportsDropped, 0u);
  // Compares bytes written with half of everything offered (2,000,000 reports of bytesPerReport
  // each); fewer than half written shows that the stall really held.
  EXPECT_LT(stats.reportsWritten * bytesPerReport, kReports * bytesPerReport / 2)
      << "the phone was meant to stop reading";
  // Dropping reports does not end the link.
  EXPECT_TRUE(link.isConnected());
  // Disconnecting does not wait for the stalled phone either.
  link.disconnect();
  EXPECT_FALSE(link.isConnected());
}

// Two connected packet socket pairs, as BlueZ hands over accepted L2CAP channels.
struct PacketPair {
  // `local` is given to the link, and `remote` stays with the test as the phone's end.
  int local = -1;
  int remote = -1;
  PacketPair() {
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so each recv on `remote` returns exactly one
    // message the link sent.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    local = fds[0];
    remote = fds[1];
  }
  // Closes only `remote`; `local` is passed to makeAdoptingHidConnector.
  ~PacketPair() { ::close(remote); }
  Bytes receive() {
    Bytes packet(1024);
    const ssize_t got = ::recv(remote, packet.data(), packet.size(), 0);
    // On an error or end of stream the result is empty, which compares unequal to any expected
    // message.
    packet.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return packet;
  }
};

TEST(HidLinkAdopted, MessagesTravelAsPacketsOnTheirChannel) {
  PacketPair control;
  PacketPair interrupt;
  HidLink link;
  DownCount down;
  link.setDownHandler(down.handler());
  // No setup over packet channels: the descriptor travels in the SDP record.
  ASSERT_FALSE(
      link.connect(makeAdoptingHidConnector(control.local, interrupt.local), relativeSetup()));
  // Reports arrive on the interrupt socket as the bare message, with no frame header in front.
  link.sendReport(kKeyA.data(), kKeyA.size());
  link.sendReport(kMove.data(), kMove.size());
  EXPECT_EQ(interrupt.receive(), kKeyA);
  EXPECT_EQ(interrupt.receive(), kMove);
  EXPECT_FALSE(link.virtualCableUnplug());
  // The unplug travels as a single-byte packet 0x15 on the control socket, the same byte the TCP
  // link puts in a control frame.
  EXPECT_EQ(control.receive(), Bytes{0x15});
  EXPECT_EQ(down.now(), 0u);
}

TEST(HidLinkAdopted, PhoneClosingTheControlChannelRaisesDown) {
  PacketPair control;
  PacketPair interrupt;
  HidLink link;
  DownCount down;
  link.setDownHandler(down.handler());
  ASSERT_FALSE(
      link.connect(makeAdoptingHidConnector(control.local, interrupt.local), relativeSetup()));
  ::shutdown(control.remote, SHUT_RDWR);
  // Only the phone's end of the control channel was shut, with the interrupt channel still open,
  // and that alone brings the link down.
  EXPECT_EQ(down.waitForOne(), 1u);
  EXPECT_FALSE(link.isConnected());
}

TEST(HidLinkAdopted, RefusesDescriptorsThatAreNotPacketSockets) {
  int stream[2];
  // A stream pair given as the control channel: connect must look at the socket type and refuse
  // it.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
  PacketPair interrupt;
  HidLink link;
  EXPECT_EQ(link.connect(makeAdoptingHidConnector(stream[0], interrupt.local), relativeSetup()),
            ServiceErrors::code(ServiceErrors::ConnectionFailure));
  ::close(stream[1]);
}

bool kernelHasBluetoothSockets() {
  // Success only tells that the kernel supports this family and type; the socket is closed again
  // at once.
  const int fd = ::socket(AF_BLUETOOTH, SOCK_SEQPACKET, 0 /* BTPROTO_L2CAP */);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return false;
}

TEST(HidLinkBluez, PeerMapDecidesTheTransport) {
  // Two 48-bit addresses; describe() prints them as six colon-separated hex bytes, most
  // significant first, as the expected strings show.
  constexpr std::uint64_t kMapped = 0x001122334455;
  constexpr std::uint64_t kUnmapped = 0xAABBCCDDEEFF;
  const std::string path = veltramonic::testing::processTempDir() + "/phones.map";
  // One map line: the peer's address, then hid= and the TCP host and port to use instead of L2CAP.
  std::ofstream(path) << "00:11:22:33:44:55 hid=127.0.0.1:5003\n";
  // Overwrite set to 1, so a value left in the environment does not win.
  setenv(kPeerMapVariable, path.c_str(), 1);
  EXPECT_EQ(makeHidConnector(kMapped)->describe(), "tcp 127.0.0.1:5003");
  EXPECT_EQ(makeHidConnector(kUnmapped)->describe(), "l2cap AA:BB:CC:DD:EE:FF");

  // The same address now maps to a value that cannot be parsed, and connect must fail with
  // ConnectionFailure.
  std::ofstream(path) << "00:11:22:33:44:55 hid=nonsense\n";
  HidLink link;
  EXPECT_EQ(link.connect(makeHidConnector(kMapped), relativeSetup()),
            ServiceErrors::code(ServiceErrors::ConnectionFailure));
  // Unset so that later tests do not read this map.
  unsetenv(kPeerMapVariable);
}

TEST(HidLinkBluez, L2capFailsAtOnceWithoutBluetoothSockets) {
  // With Bluetooth sockets present, connect would try a real L2CAP link, so the test skips.
  if (kernelHasBluetoothSockets()) {
    GTEST_SKIP() << "this kernel has Bluetooth sockets";
  }
  HidLink link;
  EXPECT_EQ(link.connect(makeL2capHidConnector(0x001122334455), relativeSetup()),
            ServiceErrors::code(ServiceErrors::ConnectionFailure));
  EXPECT_FALSE(link.isConnected());
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
