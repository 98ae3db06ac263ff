/*
 * Tests a client that turns each input media buffer into a HID report through a converter and
 * sends it over a device client, passing on the link's connect, unplug and disconnect calls and
 * its drop signal. The report mode comes from a separate Bluetooth device client that the fixture
 * fixes per test. A recording device client keeps every call and report, so each test checks what
 * the client sent, in order.
 */
#include "core/input/hid/bluetooth_hid_client.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "core/input/hid/hid_device_client.h"
#include "core/input/input_media_buffers.h"
#include "core/input/raw_media_buffer.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;

boost::shared_ptr<IMediaBuffer> key(uint8_t code, bool down) {
  // The second argument is 0 for a press and 1 for a release, so key(code, true) builds a key-down
  // buffer.
  return boost::make_shared<IInputMediaBufferKeyboard>(code, down ? 0 : 1);
}

// Keeps every report sent and every call made.
class RecordingDeviceClient : public IHIDDeviceClient {
 public:
  boost::system::error_code connect(const std::string& address) override {
    calls.push_back("connect " + address);
    return connectResult;
  }
  void disconnect() override { calls.push_back("disconnect"); }
  void forceDisconnect() override { calls.push_back("forceDisconnect"); }
  bool isConnected() override { return connected; }
  void sendReport(const uint8_t* data, uint64_t length) override {
    // Copies the bytes at once, so each recorded report stays comparable after the sender's buffer
    // is reused.
    reports.emplace_back(data, data + length);
  }
  boost::system::error_code virtualCableUnplug() override {
    calls.push_back("unplug");
    return unplugResult;
  }

  // A default error_code means success, so connect and unplug succeed until a test sets a failure
  // here.
  boost::system::error_code connectResult;
  boost::system::error_code unplugResult;
  // The answer isConnected gives; false until a test sets it.
  bool connected = false;
  std::vector<std::string> calls;
  std::vector<Bytes> reports;
};

class FixedReportMode : public IBluetoothHIDDeviceClient {
 public:
  explicit FixedReportMode(int32_t mode) : mode_(mode) {}
  int32_t reportMode() override { return mode_; }

 private:
  int32_t mode_;
};

struct Fixture {
  // Most tests use mode 2; the same device pointer goes into the client and stays in the fixture
  // for inspection.
  explicit Fixture(int32_t mode = 2)
      : device(boost::make_shared<RecordingDeviceClient>()),
        client(boost::make_shared<HIDMediaReportConverter>(KVStore()),
               boost::make_shared<FixedReportMode>(mode), device) {}
  boost::shared_ptr<RecordingDeviceClient> device;
  BluetoothHIDClient client;
};

TEST(BluetoothHIDClient, SendsEachBufferAsTheReportOfTheLinksMode) {
  Fixture link;
  link.client.onFrame(key(0x2A, true));  // shift
  link.client.onFrame(key(0x1E, true));  // a
  link.client.onFrame(key(0xC7, true));  // Home: a consumer key
  ASSERT_EQ(link.device->reports.size(), 3u);
  EXPECT_EQ(link.device->reports[1], (Bytes{0xA1, 0x02, 0x02, 0x00, 0xE1, 0x04, 0, 0, 0, 0}))
      << "the report state is kept from one buffer to the next";
  EXPECT_EQ(link.device->reports[2], (Bytes{0xA1, 0x04, 0x23, 0x02, 0x00, 0x00}));

  // The mode comes from the device client: an absolute pointer report in mode 0.
  Fixture absolute(0);
  // A single mouse buffer in mode 0 must give exactly one report.
  absolute.client.onFrame(boost::make_shared<IInputMediaBufferMouse>(0x1234, 0x5678, uint8_t(0)));
  ASSERT_EQ(absolute.device->reports.size(), 1u);
  EXPECT_EQ(absolute.device->reports[0], (Bytes{0xA1, 0x03, 0x21, 0x34, 0x12, 0x78, 0x56, 0, 0}));
}

TEST(BluetoothHIDClient, ABufferThatMakesNoReportSendsNothingAndIsLogged) {
  // Level 0 lets the client's error line reach the library log checked below.
  set_log_level(0);
  Fixture link;
  link.client.onFrame(key(0x9C, true));  // keypad Enter: no translation
  // A raw buffer has no translation either, so neither frame reaches the device.
  link.client.onFrame(boost::make_shared<RawMediaBuffer>(uint8_t(9), 4u));
  EXPECT_TRUE(link.device->reports.empty());
  EXPECT_NE(
      testing::libraryLog().find("veltramonic::BluetoothHIDClient::onFrame() error parsing event."),
      std::string::npos);
}

TEST(BluetoothHIDClient, DisconnectForgetsHeldKeys) {
  Fixture link;
  link.client.onFrame(key(0x2A, true));  // shift held
  // Disconnecting between the two presses must clear the held shift, so the next report carries
  // only the new key.
  link.client.disconnect();
  link.client.onFrame(key(0x1E, true));
  ASSERT_EQ(link.device->reports.size(), 2u);
  EXPECT_EQ(link.device->reports[1], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}))
      << "shift must not stay down across links";
}

TEST(BluetoothHIDClient, ForwardsTheLinkOperationsAndItsDrop) {
  Fixture link;
  const auto refused = ServiceErrors::code(ServiceErrors::ConnectionFailure);
  // The client must return the device's connect result unchanged.
  link.device->connectResult = refused;
  EXPECT_EQ(link.client.connect("00:11:22:33:44:55"), refused);
  link.device->connected = true;
  EXPECT_TRUE(link.client.isConnected());
  link.device->unplugResult = ServiceErrors::code(ServiceErrors::NotConnected);
  EXPECT_EQ(link.client.virtualCableUnplug(), link.device->unplugResult);
  link.client.forceDisconnect();
  EXPECT_EQ(link.device->calls,
            (std::vector<std::string>{"connect 00:11:22:33:44:55", "unplug", "forceDisconnect"}));

  std::vector<boost::system::error_code> drops;
  // A subscriber on the client's signal records each drop it is told about.
  link.client.onDisconnected.connect(
      [&](boost::system::error_code error) { drops.push_back(error); });
  // Raising the device client's own signal must reach the client's subscriber exactly once.
  link.device->onDisconnected(boost::system::error_code());
  EXPECT_EQ(drops.size(), 1u);
}

}  // namespace
}  // namespace veltramonic
