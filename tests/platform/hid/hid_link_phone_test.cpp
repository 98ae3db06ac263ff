// The HID link end to end against the emulated phone in its own process: the library's
// device client connects through the phone's peer-map entry, declares its descriptor, and the
// phone's own decoder reads the keys and moves; the unplug, the disconnect and a phone that
// stops reading.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input/hid/hid_report_descriptor.h"
#include "core/input/hid/uwp_hid_device_client.h"
#include "platform/hid/hid_link.h"
#include "platform/peer_map.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PhoneLine;
using testing::PhoneProcess;

constexpr const char* kPhoneAddress = "00:11:22:33:44:55";

Bytes keyboard(std::uint8_t modifiers, std::uint8_t key) {
  return {0xA1, 0x02, modifiers, 0x00, key, 0x00, 0x00, 0x00, 0x00, 0x00};
}

Bytes relative(std::uint8_t buttons, std::int16_t dx, std::int16_t dy) {
  const auto x = static_cast<std::uint16_t>(dx);
  const auto y = static_cast<std::uint16_t>(dy);
  return {0xA1,
          0x01,
          buttons,
          static_cast<std::uint8_t>(x & 0xFF),
          static_cast<std::uint8_t>(x >> 8),
          static_cast<std::uint8_t>(y & 0xFF),
          static_cast<std::uint8_t>(y >> 8),
          0x00,
          0x00};
}

void send(IHIDDeviceClient& client, const Bytes& report) {
  client.sendReport(report.data(), report.size());
}

class HidLinkPhone : public ::testing::Test {
 protected:
  explicit HidLinkPhone(const std::vector<std::string>& arguments = {}) : phone_(arguments) {
    setenv(platform::kPeerMapVariable, phone_.peerMapPath().c_str(), 1);
  }
  ~HidLinkPhone() override { unsetenv(platform::kPeerMapVariable); }

  PhoneProcess phone_;
};

TEST_F(HidLinkPhone, TypedKeysAndARelativeMoveAreDecodedOnThePhone) {
  uwp_osal::UwpHIDDeviceClient client;
  ASSERT_FALSE(client.connect(kPhoneAddress));
  const PhoneLine connected = phone_.waitFor("hid-connected");
  EXPECT_EQ(connected["mode"], "2");
  EXPECT_EQ(connected["descriptor-bytes"], std::to_string(linkReportDescriptor(2).size()));

  send(client, keyboard(0x00, 0x0B));  // h
  send(client, keyboard(0x00, 0x00));
  send(client, keyboard(0x02, 0x0C));  // shift+i
  send(client, keyboard(0x00, 0x00));
  EXPECT_EQ(phone_.waitFor("hid-key")["text"], "h");
  EXPECT_EQ(phone_.waitFor("hid-key")["text"], "I");

  const PhoneLine start = phone_.command("hid-pointer");
  ASSERT_EQ(start.kind, "ok") << phone_.transcript();
  // One move alone has no speed yet: it lands unscaled.
  send(client, relative(0x00, 12, -7));
  send(client, relative(0x01, 0, 0));
  send(client, relative(0x00, 0, 0));
  const PhoneLine click = phone_.waitFor("hid-click");
  EXPECT_EQ(click["button"], "1");
  EXPECT_EQ(std::stoi(click["x"]), std::stoi(start["x"]) + 12);
  EXPECT_EQ(std::stoi(click["y"]), std::stoi(start["y"]) - 7);
  const PhoneLine now = phone_.command("hid-pointer");
  EXPECT_EQ(now["x"], click["x"]);
  EXPECT_EQ(now["y"], click["y"]);

  client.disconnect();
  phone_.waitFor("hid-disconnected");
}

TEST_F(HidLinkPhone, VirtualCableUnplugReachesThePhone) {
  platform::HidLink link;
  ASSERT_FALSE(link.connect(platform::makeHidConnector(0x001122334455),
                            platform::HidSetup{2, linkReportDescriptor(2)}));
  phone_.waitFor("hid-connected");
  EXPECT_FALSE(link.virtualCableUnplug());
  EXPECT_EQ(phone_.waitFor("hid-unplugged").kind, "hid-unplugged");
  EXPECT_FALSE(phone_.seen("hid-disconnected"));
}

class SilentHidPhone : public HidLinkPhone {
 protected:
  // The setup is message 1; the phone reads the first report and stops at the second.
  SilentHidPhone() : HidLinkPhone({"--fault", "hid:silent:3"}) {}
};

TEST_F(SilentHidPhone, APhoneThatStopsReadingDoesNotBlockSendReport) {
  uwp_osal::UwpHIDDeviceClient client;
  ASSERT_FALSE(client.connect(kPhoneAddress));
  send(client, keyboard(0x00, 0x04));
  EXPECT_EQ(phone_.waitFor("hid-key")["text"], "a");
  // Far more than the sockets' buffers hold; each call returns.
  const Bytes move = relative(0x00, 1, 1);
  constexpr std::uint64_t kReports = 2'000'000;
  for (std::uint64_t i = 0; i < kReports; ++i) {
    client.sendReport(move.data(), move.size());
  }
  phone_.waitFor("hid-silent");
  const platform::HidLinkStats stats = client.linkStats();
  EXPECT_GT(stats.reportsDropped, 0u);
  EXPECT_LT(stats.reportsWritten, kReports / 2);
  EXPECT_TRUE(client.isConnected());
  client.disconnect();
  EXPECT_FALSE(client.isConnected());
}

}  // namespace
}  // namespace veltramonic
