// UwpHIDDeviceClient over the HID link, with the phone's channels as packet socket pairs: the
// connected flag, reports unchanged, the unplug that answers success without a message, and
// the link-down signal.

#include "core/input/hid/uwp_hid_device_client.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/osal/osal_factory.h"
#include "platform/peer_map.h"

namespace veltramonic {
namespace uwp_osal {
namespace {

using boost::system::error_code;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPhone = "00:11:22:33:44:55";

// The phone's ends of the control and interrupt channels.
class PhoneChannels {
 public:
  PhoneChannels() {
    for (int* pair : {control_, interrupt_}) {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    }
  }
  ~PhoneChannels() {
    for (int fd : {control_[0], control_[1], interrupt_[0], interrupt_[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  // Hands the PC's ends to the link, once.
  UwpHIDDeviceClient::ConnectorFactory connectors() {
    return [this](std::uint64_t address) {
      addresses.push_back(address);
      const int control = std::exchange(control_[0], -1);
      const int interrupt = std::exchange(interrupt_[0], -1);
      return platform::makeAdoptingHidConnector(control, interrupt);
    };
  }

  Bytes receiveInterrupt() { return receive(interrupt_[1], 0); }
  // Nothing waiting on the control channel: empty.
  Bytes pendingControl() { return receive(control_[1], MSG_DONTWAIT); }
  void hangUp() { ::shutdown(control_[1], SHUT_RDWR); }
  // The PC closed its ends: a read sees the end.
  bool closedByPc() { return receive(interrupt_[1], 0).empty(); }

  std::vector<std::uint64_t> addresses;

 private:
  static Bytes receive(int fd, int flags) {
    Bytes packet(1024);
    const ssize_t got = ::recv(fd, packet.data(), packet.size(), flags);
    packet.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return packet;
  }

  int control_[2] = {-1, -1};
  int interrupt_[2] = {-1, -1};
};

TEST(UwpHIDDeviceClient, ConnectSetsTheFlagAndReportsPassUnchanged) {
  PhoneChannels phone;
  UwpHIDDeviceClient client(phone.connectors(), {});
  EXPECT_FALSE(client.isConnected());
  ASSERT_FALSE(client.connect(kPhone));
  EXPECT_EQ(phone.addresses, std::vector<std::uint64_t>{0x001122334455});
  EXPECT_TRUE(client.isConnected());

  const Bytes report = {0xA1, 0x02, 0x02, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};
  client.sendReport(report.data(), report.size());
  EXPECT_EQ(phone.receiveInterrupt(), report);

  // The unplug answers success and sends nothing; the link stays up.
  EXPECT_FALSE(client.virtualCableUnplug());
  EXPECT_TRUE(phone.pendingControl().empty());
  EXPECT_TRUE(client.isConnected());
}

TEST(UwpHIDDeviceClient, DisconnectAndForceDisconnectCloseTheLinkAndClearTheFlag) {
  for (const bool force : {false, true}) {
    PhoneChannels phone;
    UwpHIDDeviceClient client(phone.connectors(), {});
    int notices = 0;
    client.onDisconnected.connect([&](error_code) { ++notices; });
    ASSERT_FALSE(client.connect(kPhone));
    if (force) {
      client.forceDisconnect();
    } else {
      client.disconnect();
    }
    EXPECT_FALSE(client.isConnected()) << force;
    EXPECT_TRUE(phone.closedByPc()) << force;
    EXPECT_EQ(notices, 0) << force;
  }
}

TEST(UwpHIDDeviceClient, ALinkThatDropsRaisesOnDisconnectedWithSuccess) {
  PhoneChannels phone;
  UwpHIDDeviceClient client(phone.connectors(), {});
  std::mutex mutex;
  std::condition_variable raised;
  std::vector<error_code> notices;
  client.onDisconnected.connect([&](error_code why) {
    std::lock_guard<std::mutex> lock(mutex);
    notices.push_back(why);
    raised.notify_all();
  });
  ASSERT_FALSE(client.connect(kPhone));
  phone.hangUp();
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(raised.wait_for(lock, std::chrono::seconds(20), [&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<error_code>{error_code()});
  EXPECT_FALSE(client.isConnected());
}

TEST(UwpHIDDeviceClient, FailuresAnswerConnectionFailureAndLeaveTheFlagClear) {
  const error_code failure = ServiceErrors::code(ServiceErrors::ConnectionFailure);
  PhoneChannels phone;
  UwpHIDDeviceClient client(phone.connectors(), {});
  EXPECT_EQ(client.connect("00:11:22:33:44"), failure);
  EXPECT_TRUE(phone.addresses.empty());
  EXPECT_FALSE(client.isConnected());

  // The factory's default: no peer-map entry, so BlueZ L2CAP, which this kernel lacks.
  unsetenv(platform::kPeerMapVariable);
  const boost::shared_ptr<IHIDDeviceClient> made = OSALFactory().create<IHIDDeviceClient>();
  ASSERT_NE(dynamic_cast<UwpHIDDeviceClient*>(made.get()), nullptr);
  const int fd = ::socket(AF_BLUETOOTH, SOCK_SEQPACKET, 0);
  if (fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "this kernel has Bluetooth sockets";
  }
  EXPECT_EQ(made->connect(kPhone), failure);
  EXPECT_FALSE(made->isConnected());
}

}  // namespace
}  // namespace uwp_osal
}  // namespace veltramonic
