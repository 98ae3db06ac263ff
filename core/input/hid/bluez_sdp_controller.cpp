/*
 * Publishes the HID service as two BlueZ profiles, control and interrupt, and collects the socket
 * descriptors BlueZ hands over for each. The record carries the report descriptor for the
 * configured report mode, not the one the caller passes. HandedOverChannels pairs each device's
 * control and interrupt descriptors. A complete pair goes to the handler if one is set; otherwise
 * it waits for takeChannels, reached through the registered channel source. Each publish and
 * unpublish runs under mutex_ and first drops the previous profiles and closes any waiting
 * descriptors.
 */
#include "core/input/hid/bluez_sdp_controller.h"

#include <unistd.h>

#include <condition_variable>
#include <map>

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/hid/hid_device_client.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "platform/bluetooth/bluetooth_address.h"
#include "platform/bluetooth/hid_service_record.h"
#include "platform/bluetooth/service_record_xml.h"
#include "platform/hid/hid_channel_source.h"

namespace veltramonic {

namespace {

constexpr const char* kControlPath = "/org/veltramonic/hid_device";
constexpr const char* kInterruptPath = "/org/veltramonic/hid_device_interrupt";
constexpr const char* kHidUuid = "00001124-0000-1000-8000-00805f9b34fb";

BluezSDPController::Settings defaultSettings() {
  BluezSDPController::Settings settings;
  // A factory-made device client is asked for its report mode once, when the settings are built.
  settings.reportMode = OSALFactory().create<IBluetoothHIDDeviceClient>()->reportMode();
  return settings;
}

}  // namespace

// The channels BlueZ handed over, paired per device, until the link (or the handler) takes them.
class BluezSDPController::HandedOverChannels : public platform::HidChannelSource {
 public:
  // Waiting descriptors are owned from add() on, so they are closed here.
  ~HandedOverChannels() override { closeAll(); }

  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }

  // Closes what waits and refuses what comes until the next open(); forgets the phone.
  void closeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    phone_.reset();
    for (const auto& entry : pending_) {
      closePair(entry.second);
    }
    pending_.clear();
    changed_.notify_all();
  }

  void setHandler(ChannelsHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  // One channel BlueZ handed over, owned from the call on. false: refused (and closed).
  bool add(std::optional<std::uint64_t> address, bool control, int descriptor) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A channel is refused before open() or after closeAll(), and also when BlueZ gives no device
    // address. The descriptor is closed here either way.
    if (!open_ || !address) {
      ::close(descriptor);
      return false;
    }
    // Once takeChannels has named a phone, channels from any other device are refused. The lock is
    // dropped before formatting and logging.
    if (phone_ && *phone_ != *address) {
      const std::uint64_t phone = *phone_;
      lock.unlock();
      VLT_LOG(kLogWarning, "HID %s channel from %s refused: the link serves %s",
              control ? "control" : "interrupt", platform::formatBluetoothAddress(*address).c_str(),
              platform::formatBluetoothAddress(phone).c_str());
      ::close(descriptor);
      return false;
    }
    // The device's entry is created by its first channel.
    platform::HidChannelPair& pair = pending_[*address];
    int& slot = control ? pair.control : pair.interrupt;
    if (slot >= 0) {
      ::close(slot);  // the phone opened the channel again: the newer one counts
    }
    slot = descriptor;
    if (pair.control < 0 || pair.interrupt < 0) {
      return true;  // the other channel follows
    }
    // Wakes a takeChannels call waiting for this pair.
    changed_.notify_all();
    if (!handler_) {
      VLT_LOG(kLogInfo, "%s opened both HID channels; they wait for the link",
              platform::formatBluetoothAddress(*address).c_str());
      return true;
    }
    // The pair is copied and erased under the lock, and the handler then runs without it. A
    // handler that calls back into this object therefore does not deadlock.
    const platform::HidChannelPair complete = pair;
    pending_.erase(*address);
    const ChannelsHandler handler = handler_;
    lock.unlock();
    // The handler owns both descriptors from here on.
    handler(*address, complete.control, complete.interrupt);
    return true;
  }

  std::optional<platform::HidChannelPair> takeChannels(std::uint64_t address,
                                                       std::chrono::milliseconds bound) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first call for a new phone closes and drops other devices' waiting channels. Example:
    // with pairs waiting for A and B, takeChannels(A) closes B's and keeps A's.
    if (phone_ != address) {
      phone_ = address;
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->first == address) {
          ++it;
          continue;
        }
        VLT_LOG(kLogWarning, "HID channels from %s refused: the link serves %s",
                platform::formatBluetoothAddress(it->first).c_str(),
                platform::formatBluetoothAddress(address).c_str());
        closePair(it->second);
        it = pending_.erase(it);
      }
    }
    // A phone opens the control channel, then the interrupt channel, moments apart.
    changed_.wait_for(lock, bound, [&] {
      const auto it = pending_.find(address);
      return it == pending_.end() || complete(it->second);
    });
    const auto it = pending_.find(address);
    if (it == pending_.end() || !complete(it->second)) {
      if (it != pending_.end()) {
        VLT_LOG(kLogWarning, "%s opened one HID channel only",
                platform::formatBluetoothAddress(address).c_str());
      }
      return std::nullopt;
    }
    // The caller owns both descriptors from here on.
    const platform::HidChannelPair pair = it->second;
    pending_.erase(it);
    return pair;
  }

 private:
  static bool complete(const platform::HidChannelPair& pair) {
    return pair.control >= 0 && pair.interrupt >= 0;
  }
  static void closePair(const platform::HidChannelPair& pair) {
    for (int descriptor : {pair.control, pair.interrupt}) {
      if (descriptor >= 0) {
        ::close(descriptor);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::optional<std::uint64_t> phone_;  // the phone the link serves, once it asked
  // Keyed by device address. An entry holds at most one descriptor per channel, since a newer one
  // closes the older.
  std::map<std::uint64_t, platform::HidChannelPair> pending_;
  ChannelsHandler handler_;
};

BluezSDPController::BluezSDPController() : BluezSDPController(defaultSettings()) {}

BluezSDPController::BluezSDPController(Settings settings)
    : settings_(std::move(settings)), channels_(std::make_shared<HandedOverChannels>()) {}

// Unpublishes the record and closes any waiting channels.
BluezSDPController::~BluezSDPController() {
  removeHIDDeviceRecord();
}

int32_t BluezSDPController::start() {
  // Nothing to start here; publishing happens in addHIDDeviceRecord.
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
  // The descriptor bytes given are ignored; only their length is logged.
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
  // The interrupt profile carries no record of its own; the record goes with the control profile.
  interruptOptions.serviceRecord.clear();

  // handlers(true) serves control and handlers(false) serves interrupt. Each new connection goes
  // to channels_->add, whose bool is the answer to BlueZ.
  const auto handlers = [this](bool control) {
    platform::BluezProfile::Handlers handlers;
    handlers.newConnection = [this, control](const std::string&, std::optional<uint64_t> address,
                                             int descriptor) {
      return channels_->add(address, control, descriptor);
    };
    return handlers;
  };

  std::lock_guard<std::mutex> lock(mutex_);
  // A second call replaces the published profiles. The old ones are dropped and waiting channels
  // closed before registering again.
  platform::unregisterHidChannelSource(channels_.get());
  control_.reset();
  interrupt_.reset();
  channels_->closeAll();
  platform::BluezProfileFailure failure = platform::BluezProfileFailure::None;
  control_ = platform::BluezProfile::registerProfile(settings_.bus, kControlPath, options,
                                                     handlers(true), &failure);
  if (control_) {
    interrupt_ = platform::BluezProfile::registerProfile(
        settings_.bus, kInterruptPath, interruptOptions, handlers(false), &failure);
    // If interrupt registration fails, control is dropped too. The record is then either published
    // by both profiles or not at all, with failure holding the cause.
    if (!interrupt_) {
      control_.reset();
    }
  }
  if (control_) {
    // Channels are accepted only after both profiles are registered.
    channels_->open();
    platform::registerHidChannelSource(channels_);
  }
  // The failure code filled in by registerProfile is the result.
  return static_cast<int32_t>(failure);
}

void BluezSDPController::setChannelsHandler(ChannelsHandler handler) {
  channels_->setHandler(std::move(handler));
}

int32_t BluezSDPController::removeHIDDeviceRecord() {
  // Makes the same teardown as addHIDDeviceRecord does first, and always returns 0.
  std::lock_guard<std::mutex> lock(mutex_);
  platform::unregisterHidChannelSource(channels_.get());
  control_.reset();
  interrupt_.reset();
  channels_->closeAll();
  return 0;
}

bool BluezSDPController::published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // True only while both profiles exist and each still reports itself registered.
  return control_ && control_->registered() && interrupt_ && interrupt_->registered();
}

VLT_REGISTER_COMPONENT(IBluetoothSDPController, BluezSDPController, "BluezSDPController");

}  // namespace veltramonic
