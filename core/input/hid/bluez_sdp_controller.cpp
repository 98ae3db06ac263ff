#include "core/input/hid/bluez_sdp_controller.h"

#include <unistd.h>

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/hid/hid_device_client.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "platform/bluetooth/hid_service_record.h"
#include "platform/bluetooth/service_record_xml.h"

namespace veltramonic {

namespace {

constexpr const char* kProfilePath = "/org/veltramonic/hid_device";
constexpr const char* kHidUuid = "00001124-0000-1000-8000-00805f9b34fb";

BluezSDPController::Settings defaultSettings() {
  BluezSDPController::Settings settings;
  settings.reportMode = OSALFactory().create<IBluetoothHIDDeviceClient>()->reportMode();
  return settings;
}

}  // namespace

BluezSDPController::BluezSDPController() : BluezSDPController(defaultSettings()) {}

BluezSDPController::BluezSDPController(Settings settings) : settings_(std::move(settings)) {}

BluezSDPController::~BluezSDPController() {
  removeHIDDeviceRecord();
}

int32_t BluezSDPController::start() {
  return 0;
}

int32_t BluezSDPController::stop() {
  return removeHIDDeviceRecord();
}

int32_t BluezSDPController::addHIDDeviceRecord(const std::string& serviceName,
                                               const std::string& serviceDescription,
                                               const std::string& providerName, uint8_t subclass,
                                               const uint8_t*, uint32_t descriptorLength) {
  platform::HidDeviceRecordFields fields;
  fields.serviceName = serviceName;
  fields.serviceDescription = serviceDescription;
  fields.providerName = providerName;
  fields.subclass = subclass;
  fields.reportDescriptor = linkReportDescriptor(settings_.reportMode);
  VLT_LOG(kLogInfo,
          "HID record '%s': the link's %zu-byte descriptor of report mode %d instead of "
          "the %u bytes given",
          serviceName.c_str(), fields.reportDescriptor.size(),
          static_cast<int>(settings_.reportMode), static_cast<unsigned>(descriptorLength));

  platform::BluezProfileOptions options;
  options.uuid = kHidUuid;
  options.name = serviceName;
  options.psm = platform::kHidControlPsm;
  options.serviceRecord = platform::serviceRecordXml(platform::hidDeviceRecord(fields));

  platform::BluezProfile::Handlers handlers;
  // The HID link opens its channels to the phone itself; a channel the phone opens is closed,
  // and the phone connects again when the link does.
  handlers.newConnection = [](const std::string& device, std::optional<uint64_t>, int descriptor) {
    VLT_LOG(kLogInfo, "%s opened a HID channel; the PC's link connects itself", device.c_str());
    ::close(descriptor);
    return false;
  };

  std::lock_guard<std::mutex> lock(mutex_);
  profile_.reset();
  platform::BluezProfileFailure failure = platform::BluezProfileFailure::None;
  profile_ = platform::BluezProfile::registerProfile(settings_.bus, kProfilePath, options,
                                                     std::move(handlers), &failure);
  return static_cast<int32_t>(failure);
}

int32_t BluezSDPController::removeHIDDeviceRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.reset();
  return 0;
}

bool BluezSDPController::published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_ && profile_->registered();
}

VLT_REGISTER_COMPONENT(IBluetoothSDPController, BluezSDPController, "BluezSDPController");

}  // namespace veltramonic
