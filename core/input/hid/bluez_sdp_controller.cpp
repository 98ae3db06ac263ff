#include "core/input/hid/bluez_sdp_controller.h"

#include <unistd.h>

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/hid/hid_device_client.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "platform/bluetooth/bluetooth_address.h"
#include "platform/bluetooth/hid_service_record.h"
#include "platform/bluetooth/service_record_xml.h"

namespace veltramonic {

namespace {

constexpr const char* kControlPath = "/org/veltramonic/hid_device";
constexpr const char* kInterruptPath = "/org/veltramonic/hid_device_interrupt";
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
  options.psm = platform::kHidRecordControlPsm;
  options.serviceRecord = platform::serviceRecordXml(platform::hidDeviceRecord(fields));
  platform::BluezProfileOptions interruptOptions = options;
  interruptOptions.name = serviceName + " (interrupt)";
  interruptOptions.psm = platform::kHidRecordInterruptPsm;
  interruptOptions.serviceRecord.clear();

  const auto handlers = [this](bool control) {
    platform::BluezProfile::Handlers handlers;
    handlers.newConnection = [this, control](const std::string&, std::optional<uint64_t> address,
                                             int descriptor) {
      return takeChannel(address, control, descriptor);
    };
    return handlers;
  };

  std::lock_guard<std::mutex> lock(mutex_);
  control_.reset();
  interrupt_.reset();
  closePending();
  platform::BluezProfileFailure failure = platform::BluezProfileFailure::None;
  control_ = platform::BluezProfile::registerProfile(settings_.bus, kControlPath, options,
                                                     handlers(true), &failure);
  if (control_) {
    interrupt_ = platform::BluezProfile::registerProfile(
        settings_.bus, kInterruptPath, interruptOptions, handlers(false), &failure);
    if (!interrupt_) {
      control_.reset();
    }
  }
  return static_cast<int32_t>(failure);
}

bool BluezSDPController::takeChannel(std::optional<std::uint64_t> address, bool control,
                                     int descriptor) {
  std::lock_guard<std::mutex> lock(channelsMutex_);
  if (!address) {
    ::close(descriptor);
    return false;
  }
  PendingChannels& channels = pending_[*address];
  int& slot = control ? channels.control : channels.interrupt;
  if (slot >= 0) {
    ::close(slot);  // the phone opened the channel again: the newer one counts
  }
  slot = descriptor;
  if (channels.control < 0 || channels.interrupt < 0) {
    return true;  // the other channel follows
  }
  const PendingChannels pair = channels;
  pending_.erase(*address);
  if (channelsHandler_) {
    channelsHandler_(*address, pair.control, pair.interrupt);
  } else {
    VLT_LOG(kLogInfo, "%s opened both HID channels; nothing takes them: closed",
            platform::formatBluetoothAddress(*address).c_str());
    ::close(pair.control);
    ::close(pair.interrupt);
  }
  return true;
}

void BluezSDPController::setChannelsHandler(ChannelsHandler handler) {
  std::lock_guard<std::mutex> lock(channelsMutex_);
  channelsHandler_ = std::move(handler);
}

void BluezSDPController::closePending() {
  std::lock_guard<std::mutex> lock(channelsMutex_);
  for (const auto& entry : pending_) {
    for (int descriptor : {entry.second.control, entry.second.interrupt}) {
      if (descriptor >= 0) {
        ::close(descriptor);
      }
    }
  }
  pending_.clear();
}

int32_t BluezSDPController::removeHIDDeviceRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  control_.reset();
  interrupt_.reset();
  closePending();
  return 0;
}

bool BluezSDPController::published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_ && control_->registered() && interrupt_ && interrupt_->registered();
}

VLT_REGISTER_COMPONENT(IBluetoothSDPController, BluezSDPController, "BluezSDPController");

}  // namespace veltramonic
