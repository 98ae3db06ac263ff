#include "core/input/hid/bluez_sdp_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <tuple>

#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/common/error_codes.h"
#include "core/common/kv_store.h"
#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/input/hid/bluetooth_hid_client_manager.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "core/input/hid/uwp_hid_device_client.h"
#include "platform/hid/hid_channel_source.h"
#include "platform/hid/hid_link.h"
#include "tests/platform/bluetooth/fake_bluez.h"
#include "tests/platform/bluetooth/service_record_xml_reader.h"
#include "tests/support/temp_dir.h"

// The HID device record published through a stand-in BlueZ on a private bus. Every TEST runs in
// a process of its own.

namespace veltramonic {
namespace {

using platform::SdpElement;
using testing_support::FakeBluez;
using testing_support::FakeBluezControl;
using testing_support::PrivateBus;

const std::string kProfilePath = "/org/veltramonic/hid_device";
const std::string kInterruptPath = "/org/veltramonic/hid_device_interrupt";
const std::string kPhoneDevice = "/org/bluez/hci0/dev_00_11_22_AA_BB_CC";

BluezSDPController::Settings settingsFor(const PrivateBus& bus, int32_t reportMode) {
  BluezSDPController::Settings settings;
  settings.bus.busAddress = bus.address();
  settings.bus.callTimeout = std::chrono::milliseconds(500);
  settings.reportMode = reportMode;
  return settings;
}

// The record as the HID manager hands it over: its fields and the service record's 98 bytes.
int32_t addTheManagersRecord(IBluetoothSDPController& controller) {
  return controller.addHIDDeviceRecord("VeltramonicHIDDevice", "Provides HID, Keyboard and mouse",
                                       "Veltramonic", 0x40, kServiceRecordReportDescriptor.data(),
                                       kServiceRecordReportDescriptor.size());
}

platform::SdpRecord registeredRecord(FakeBluezControl& control, Json::Value* registration) {
  *registration = control.state()["registered"][kProfilePath];
  platform::SdpRecord record;
  std::string why;
  EXPECT_TRUE(testing_support::readServiceRecordXml(
      (*registration)["options"]["ServiceRecord"].asString(), &record, &why))
      << why;
  return record;
}

// A controller on a private bus with a stand-in BlueZ that takes registrations.
struct ControllerOnBus {
  explicit ControllerOnBus(int32_t reportMode) : controller(settingsFor(bus, reportMode)) {}
  PrivateBus bus;
  FakeBluez bluez{bus.address(), "accept"};
  FakeBluezControl control{bus.address()};
  BluezSDPController controller;
};

TEST(BluezSdpController, IsInTheFactoryUnderItsOwnNameAndNotTheDefault) {
  const auto named = OSALFactory().create<IBluetoothSDPController>("BluezSDPController");
  EXPECT_TRUE(boost::dynamic_pointer_cast<BluezSDPController>(named));
  const auto byDefault = OSALFactory().create<IBluetoothSDPController>();
  EXPECT_TRUE(boost::dynamic_pointer_cast<IBluetoothSDPController::Dummy>(byDefault));
}

TEST(BluezSdpController, TheRecordCarriesTheFieldsAndTheLinksDescriptor) {
  for (int32_t mode : {0, 1, 2}) {
    ControllerOnBus on(mode);
    FakeBluezControl& control = on.control;
    BluezSDPController& controller = on.controller;
    ASSERT_EQ(controller.start(), 0);
    ASSERT_EQ(addTheManagersRecord(controller), 0) << mode;
    EXPECT_TRUE(controller.published());

    Json::Value registration;
    const platform::SdpRecord record = registeredRecord(control, &registration);
    EXPECT_EQ(registration["uuid"].asString(), "00001124-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(registration["options"]["PSM"].asInt(), 0x11);
    EXPECT_FALSE(registration["options"].isMember("Channel"));

    const std::vector<std::uint8_t> bytes = platform::encodeSdpRecord(record);
    SdpBluetoothProfileDescriptorListAttribute profiles;
    ASSERT_FALSE(profiles.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(profiles.value().descriptor0.uuid.Data1, 0x1124u);
    EXPECT_EQ(profiles.value().descriptor0.version, 0x0101);

    EXPECT_EQ(record.at(0x0100), SdpElement::text("VeltramonicHIDDevice"));
    EXPECT_EQ(record.at(0x0101), SdpElement::text("Provides HID, Keyboard and mouse"));
    EXPECT_EQ(record.at(0x0102), SdpElement::text("Veltramonic"));
    EXPECT_EQ(record.at(0x0202), SdpElement::unsignedInteger(0x40, 1));
    // Control on PSM 0x11, interrupt on 0x13, both HIDP.
    const auto channel = [](std::uint16_t psm) {
      return SdpElement::sequence(
          {SdpElement::sequence({SdpElement::uuid16(0x0100), SdpElement::unsignedInteger(psm, 2)}),
           SdpElement::sequence({SdpElement::uuid16(0x0011)})});
    };
    EXPECT_EQ(record.at(0x0004), channel(0x11));
    EXPECT_EQ(record.at(0x000D), SdpElement::sequence({channel(0x13)}));
    // The descriptor list holds one report descriptor (type 0x22): the link's, for its mode.
    const SdpElement& descriptors = record.at(0x0206);
    ASSERT_EQ(descriptors.members().size(), 1u);
    ASSERT_EQ(descriptors.members()[0].members().size(), 2u);
    EXPECT_EQ(descriptors.members()[0].members()[0], SdpElement::unsignedInteger(0x22, 1));
    const std::vector<std::uint8_t> declared = linkReportDescriptor(mode);
    EXPECT_EQ(descriptors.members()[0].members()[1],
              SdpElement::text(std::string(declared.begin(), declared.end())))
        << mode;
    EXPECT_NE(declared.size(), kServiceRecordReportDescriptor.size());
    EXPECT_EQ(record.at(0x0204), SdpElement::boolean(true)) << "virtual cable";

    // Removing the record unregisters it; stopping afterwards has nothing left to do.
    EXPECT_EQ(controller.removeHIDDeviceRecord(), 0);
    EXPECT_FALSE(controller.published());
    EXPECT_EQ(controller.stop(), 0);
    const Json::Value after = control.state();
    EXPECT_FALSE(after["registered"].isMember(kProfilePath));
    // Both channels' profiles are withdrawn.
    EXPECT_EQ(after["unregistered"].size(), 2u) << after;
    EXPECT_TRUE(after["registered"].empty()) << after;
  }
}

TEST(BluezSdpController, AddingTheRecordAgainReplacesIt) {
  ControllerOnBus on(2);
  FakeBluezControl& control = on.control;
  BluezSDPController& controller = on.controller;
  ASSERT_EQ(addTheManagersRecord(controller), 0);
  ASSERT_EQ(controller.addHIDDeviceRecord("Second", "", "", 0xC0, nullptr, 0), 0);
  Json::Value registration;
  const platform::SdpRecord record = registeredRecord(control, &registration);
  EXPECT_EQ(record.at(0x0100), SdpElement::text("Second"));
  EXPECT_EQ(record.at(0x0202), SdpElement::unsignedInteger(0xC0, 1));
  EXPECT_EQ(control.state()["unregistered"].size(), 2u);
}

TEST(BluezSdpController, TheHidLinkAdoptsTheChannelsAPhoneOpensAndItsReportsReachThePhone) {
  ControllerOnBus on(2);
  FakeBluezControl& control = on.control;
  BluezSDPController& controller = on.controller;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::tuple<std::uint64_t, int, int>> channels;
  controller.setChannelsHandler([&](std::uint64_t address, int controlChannel, int interrupt) {
    std::lock_guard<std::mutex> lock(mutex);
    channels.emplace(address, controlChannel, interrupt);
    changed.notify_all();
  });
  ASSERT_EQ(addTheManagersRecord(controller), 0);

  // The phone opens the interrupt channel first: the pair waits for the control channel.
  const int phoneInterrupt = control.connect(kInterruptPath, kPhoneDevice, true);
  const int phoneControl = control.connect(kProfilePath, kPhoneDevice, true);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testing_support::kProcessBound,
                                 [&] { return channels.has_value(); }));
  }
  EXPECT_EQ(std::get<0>(*channels), 0x001122AABBCCull);

  platform::HidLink link;
  ASSERT_FALSE(link.connect(
      platform::makeAdoptingHidConnector(std::get<1>(*channels), std::get<2>(*channels)),
      platform::HidSetup{}));
  // A keyboard report, DATA header and id included, goes out unchanged on the interrupt channel.
  const std::vector<std::uint8_t> report = {0xA1, 0x02, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0};
  link.sendReport(report.data(), report.size());
  ASSERT_TRUE(testing_support::waitReadable(phoneInterrupt, testing_support::kProcessBound));
  std::uint8_t got[64];
  const ssize_t size = ::read(phoneInterrupt, got, sizeof(got));
  ASSERT_GT(size, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + size), report);
  link.disconnect();
  ::close(phoneInterrupt);
  ::close(phoneControl);
}

// A phone opens both channels; its ends, closed at the end.
struct PhoneEnds {
  int control = -1;
  int interrupt = -1;
  PhoneEnds(FakeBluezControl& bluez, const std::string& device) {
    control = bluez.connect(kProfilePath, device, true);
    interrupt = bluez.connect(kInterruptPath, device, true);
    bluez.state();  // returns once the PC has answered both
  }
  ~PhoneEnds() {
    for (int descriptor : {control, interrupt}) {
      ::close(descriptor);
    }
  }
  PhoneEnds(const PhoneEnds&) = delete;
  PhoneEnds& operator=(const PhoneEnds&) = delete;
};

// Whether the PC closed its end of `phone`: the phone reads the end of the stream.
bool closedByThePc(int phone) {
  if (!testing_support::waitReadable(phone, testing_support::kProcessBound)) {
    return false;
  }
  char byte = 0;
  return ::read(phone, &byte, 1) == 0;
}

std::vector<std::uint8_t> readPacket(int phone) {
  if (!testing_support::waitReadable(phone, testing_support::kProcessBound)) {
    return {};
  }
  std::uint8_t got[64];
  const ssize_t size = ::read(phone, got, sizeof(got));
  return size > 0 ? std::vector<std::uint8_t>(got, got + size) : std::vector<std::uint8_t>();
}

// The results BlueZ got for the connections from `device`, in order.
std::vector<std::string> connectionResults(FakeBluezControl& bluez, const std::string& device) {
  std::vector<std::string> results;
  const Json::Value state = bluez.state();
  for (const Json::Value& connection : state["connections"]) {
    if (connection["device"].asString() == device) {
      results.push_back(connection["result"].asString());
    }
  }
  return results;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

const std::string kOtherDevice = "/org/bluez/hci0/dev_66_77_88_99_AA_BB";
constexpr const char* kPhoneAddress = "00:11:22:AA:BB:CC";
const std::vector<std::uint8_t> kKeyReport = {0xA1, 0x02, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0};

// The device client as the library makes it: the peer map has no entry for the phone.
struct DeviceClientWithoutPeerMap {
  DeviceClientWithoutPeerMap() { ::unsetenv("VELTRAMONIC_PEER_MAP"); }
  uwp_osal::UwpHIDDeviceClient client;
};

TEST(BluezSdpController, TheDeviceClientTakesThePhonesChannelsAndItsReportsReachThePhone) {
  ControllerOnBus on(2);
  ASSERT_EQ(addTheManagersRecord(on.controller), 0);
  PhoneEnds phone(on.control, kPhoneDevice);
  EXPECT_EQ(connectionResults(on.control, kPhoneDevice),
            (std::vector<std::string>{"accepted", "accepted"}));

  DeviceClientWithoutPeerMap device;
  ASSERT_FALSE(device.client.connect(kPhoneAddress));
  EXPECT_TRUE(device.client.isConnected());
  device.client.sendReport(kKeyReport.data(), kKeyReport.size());
  EXPECT_EQ(readPacket(phone.interrupt), kKeyReport);
  // The link unplugs nothing on the control channel; disconnecting closes both ends.
  device.client.disconnect();
  EXPECT_TRUE(closedByThePc(phone.interrupt));
  EXPECT_TRUE(closedByThePc(phone.control));
}

TEST(BluezSdpController, ALinkOnHandedOverChannelsOutlivesBlueZ) {
  ControllerOnBus on(2);
  ASSERT_EQ(addTheManagersRecord(on.controller), 0);
  PhoneEnds phone(on.control, kPhoneDevice);
  DeviceClientWithoutPeerMap device;
  ASSERT_FALSE(device.client.connect(kPhoneAddress));
  // The channels are the kernel's, not BlueZ's: they carry on without it.
  on.bluez.vanish();
  device.client.sendReport(kKeyReport.data(), kKeyReport.size());
  EXPECT_EQ(readPacket(phone.interrupt), kKeyReport);
  EXPECT_TRUE(device.client.isConnected());
}

TEST(BluezSdpController, ChannelsFromAnotherDeviceAreRefused) {
  set_log_level(kLogInfo);
  ControllerOnBus on(2);
  ASSERT_EQ(addTheManagersRecord(on.controller), 0);
  // Before the link asks for a phone, another device's channels wait like any other.
  PhoneEnds stranger(on.control, kOtherDevice);
  DeviceClientWithoutPeerMap device;

  const std::string before = testing::libraryLog();
  // Nothing from the phone: the client connects out over L2CAP, which this kernel cannot.
  EXPECT_EQ(device.client.connect(kPhoneAddress),
            ServiceErrors::code(ServiceErrors::ConnectionFailure));
  EXPECT_FALSE(device.client.isConnected());
  EXPECT_TRUE(closedByThePc(stranger.control));
  EXPECT_TRUE(closedByThePc(stranger.interrupt));
  const std::string lines = testing::libraryLog().substr(before.size());
  EXPECT_EQ(count(lines, "HID channels from 66:77:88:99:AA:BB refused"), 1u) << lines;

  // From now on BlueZ is told at once, and the phone itself still gets through.
  PhoneEnds again(on.control, kOtherDevice);
  EXPECT_EQ(connectionResults(on.control, kOtherDevice),
            (std::vector<std::string>{"accepted", "accepted", "org.bluez.Error.Rejected",
                                      "org.bluez.Error.Rejected"}));
  PhoneEnds phone(on.control, kPhoneDevice);
  ASSERT_FALSE(device.client.connect(kPhoneAddress));
  device.client.sendReport(kKeyReport.data(), kKeyReport.size());
  EXPECT_EQ(readPacket(phone.interrupt), kKeyReport);
}

TEST(BluezSdpController, AHalfOpenedPairIsWaitedForWithinTheBoundOnly) {
  ControllerOnBus on(2);
  ASSERT_EQ(addTheManagersRecord(on.controller), 0);
  ::unsetenv("VELTRAMONIC_PEER_MAP");
  const auto clientWaiting = [](std::chrono::milliseconds pairBound) {
    return std::make_unique<uwp_osal::UwpHIDDeviceClient>(
        [pairBound](std::uint64_t address) {
          return platform::makeHidConnector(address, 0, pairBound);
        },
        platform::HidLinkSettings());
  };
  const int phoneControl = on.control.connect(kProfilePath, kPhoneDevice, true);
  on.control.state();  // the PC holds the control channel now

  // The interrupt channel does not come within the bound: the client goes on to L2CAP.
  EXPECT_EQ(clientWaiting(std::chrono::milliseconds(50))->connect(kPhoneAddress),
            ServiceErrors::code(ServiceErrors::ConnectionFailure));

  // The control channel still waits for its partner, and a connect waits for it in turn.
  const auto client = clientWaiting(testing_support::kProcessBound);
  std::future<boost::system::error_code> connected =
      std::async(std::launch::async, [&] { return client->connect(kPhoneAddress); });
  const int phoneInterrupt = on.control.connect(kInterruptPath, kPhoneDevice, true);
  ASSERT_EQ(connected.wait_for(testing_support::kProcessBound), std::future_status::ready);
  ASSERT_FALSE(connected.get());
  client->sendReport(kKeyReport.data(), kKeyReport.size());
  EXPECT_EQ(readPacket(phoneInterrupt), kKeyReport);
  client->disconnect();
  ::close(phoneControl);
  ::close(phoneInterrupt);
}

TEST(BluezSdpController, StoppingUnregistersAndClosesTheChannels) {
  ControllerOnBus on(2);
  ASSERT_EQ(addTheManagersRecord(on.controller), 0);
  EXPECT_TRUE(platform::registeredHidChannelSource());
  PhoneEnds taken(on.control, kPhoneDevice);
  DeviceClientWithoutPeerMap device;
  ASSERT_FALSE(device.client.connect(kPhoneAddress));
  // The phone opens its channels once more while the link holds the first pair: they wait.
  PhoneEnds waiting(on.control, kPhoneDevice);

  // The HID service stops as the manager's clean-up does: the link, then the record.
  device.client.disconnect();
  EXPECT_EQ(on.controller.removeHIDDeviceRecord(), 0);
  EXPECT_EQ(on.controller.stop(), 0);
  for (int phone : {taken.control, taken.interrupt, waiting.control, waiting.interrupt}) {
    EXPECT_TRUE(closedByThePc(phone));
  }
  const Json::Value state = on.control.state();
  EXPECT_TRUE(state["registered"].empty()) << state;
  EXPECT_EQ(state["unregistered"].size(), 2u) << state;
  // Nothing is handed over any more: the link connects out over L2CAP.
  EXPECT_FALSE(platform::registeredHidChannelSource());
}

TEST(BluezSdpController, TheServiceFailsWithOneClearLineWhenBlueZIsAbsentOrRefuses) {
  struct Case {
    const char* mode;  // nullptr: no BlueZ on the bus
    const char* logged;
  };
  for (const Case& c : {Case{nullptr, "BlueZ (org.bluez) is not on the bus"},
                        Case{"refuse", "org.bluez.Error.NotPermitted"}}) {
    set_log_level(kLogInfo);
    PrivateBus bus;
    std::optional<FakeBluez> bluez;
    if (c.mode != nullptr) {
      bluez.emplace(bus.address(), c.mode);
    }
    const std::string before = testing::libraryLog();
    BluetoothHIDClientManager::Dependencies dependencies;
    dependencies.sdpController = boost::make_shared<BluezSDPController>(settingsFor(bus, 2));
    BluetoothHIDClientManager manager(KVStore(), dependencies);
    std::promise<boost::system::error_code> initialized;
    manager.init([&](boost::system::error_code error) { initialized.set_value(error); });
    std::future<boost::system::error_code> result = initialized.get_future();
    ASSERT_EQ(result.wait_for(testing_support::kProcessBound), std::future_status::ready);
    EXPECT_EQ(result.get(), HidErrors::code(HidErrors::SdpHidRegistrationFailure));
    EXPECT_EQ(manager.state(), BluetoothHIDClientManager::kStopped);
    const std::string lines = testing::libraryLog().substr(before.size());
    EXPECT_EQ(count(lines, "not registered"), 1u) << lines;
    EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
    EXPECT_FALSE(platform::registeredHidChannelSource());
  }
}

TEST(BluezSdpController, FailuresGiveTheirStatus) {
  struct Case {
    const char* mode;  // nullptr: no BlueZ on the bus
    platform::BluezProfileFailure expected;
  };
  for (const Case& c : {Case{nullptr, platform::BluezProfileFailure::DaemonAbsent},
                        Case{"refuse", platform::BluezProfileFailure::Refused},
                        Case{"silent", platform::BluezProfileFailure::NoAnswer}}) {
    PrivateBus bus;
    std::optional<FakeBluez> bluez;
    if (c.mode != nullptr) {
      bluez.emplace(bus.address(), c.mode);
    }
    BluezSDPController controller(settingsFor(bus, 2));
    EXPECT_EQ(addTheManagersRecord(controller), static_cast<int32_t>(c.expected));
    EXPECT_FALSE(controller.published());
    EXPECT_EQ(controller.removeHIDDeviceRecord(), 0);
  }
}

}  // namespace
}  // namespace veltramonic
