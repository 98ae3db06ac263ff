#include "core/input/hid/bluez_sdp_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <tuple>

#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/common/osal/osal_factory.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "platform/hid/hid_link.h"
#include "tests/platform/bluetooth/fake_bluez.h"
#include "tests/platform/bluetooth/service_record_xml_reader.h"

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

TEST(BluezSdpController, ChannelsNobodyTakesAreClosed) {
  ControllerOnBus on(2);
  FakeBluezControl& control = on.control;
  BluezSDPController& controller = on.controller;
  ASSERT_EQ(addTheManagersRecord(controller), 0);
  const int phoneControl = control.connect(kProfilePath, kPhoneDevice, true);
  const int phoneInterrupt = control.connect(kInterruptPath, kPhoneDevice, true);
  for (int phone : {phoneControl, phoneInterrupt}) {
    ASSERT_TRUE(testing_support::waitReadable(phone, testing_support::kProcessBound));
    char byte = 0;
    EXPECT_EQ(::read(phone, &byte, 1), 0);
    ::close(phone);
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
