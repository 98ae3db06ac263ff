/*
 * Turns each media buffer into a HID report and sends it over a device client's link, and passes
 * the link operations straight to that client. On every frame the converter reads the current
 * report mode and updates state_, which carries held keys and buttons from one frame to the next;
 * disconnect() resets it. A link drop seen by the device client is raised again as this object's
 * onDisconnected. Both component names are registered with the factory, so a configuration can
 * pick either the real client or the dummy.
 */
#include "core/input/hid/bluetooth_hid_client.h"

#include <utility>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/hid/hid_device_client.h"

namespace veltramonic {

BluetoothHIDClient::BluetoothHIDClient(const KVStore& configuration)
    : BluetoothHIDClient(OSALFactory().create<HIDMediaReportConverter>("", configuration),
                         OSALFactory().create<IBluetoothHIDDeviceClient>(),
                         OSALFactory().create<IHIDDeviceClient>()) {}

BluetoothHIDClient::BluetoothHIDClient(boost::shared_ptr<HIDMediaReportConverter> converter,
                                       boost::shared_ptr<IBluetoothHIDDeviceClient> reportMode,
                                       boost::shared_ptr<IHIDDeviceClient> deviceClient)
    : converter_(std::move(converter)),
      reportMode_(std::move(reportMode)),
      deviceClient_(std::move(deviceClient)) {
  // Connected in the body, after deviceClient_ is set. linkDown_ ends the connection when it is
  // destroyed, so the slot cannot run on a destroyed this.
  linkDown_ = deviceClient_->onDisconnected.connect([this](boost::system::error_code error) {
    VLT_LOG(kLogDebug, "onDisconnected");
    onDisconnected(error);
  });
}

BluetoothHIDClient::~BluetoothHIDClient() = default;

std::string BluetoothHIDClient::getName() {
  return "BluetoothHIDClient";
}

void BluetoothHIDClient::onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) {
  // The mode is read for each frame, so a change on the device side applies from the next buffer
  // on.
  const int32_t mode = reportMode_->reportMode();
  HIDReportBuffer report;
  // If conversion fails, the buffer is dropped and nothing is sent.
  if (!converter_->convertToReport(buffer, mode, state_, report)) {
    VLT_LOG(kLogError, "error parsing event.");
    return;
  }
  // Sends only the first report.length bytes of the report.
  deviceClient_->sendReport(report.data(), report.length);
}

boost::system::error_code BluetoothHIDClient::connect(const std::string& address) {
  VLT_TRACE_FUNCTION();
  return deviceClient_->connect(address);
}

void BluetoothHIDClient::disconnect() {
  VLT_TRACE_FUNCTION();
  deviceClient_->disconnect();
  // Keys and buttons held when the link went are not held on the next one.
  state_ = HIDReportState();
}

void BluetoothHIDClient::forceDisconnect() {
  VLT_TRACE_FUNCTION();
  deviceClient_->forceDisconnect();
}

bool BluetoothHIDClient::isConnected() {
  VLT_TRACE_FUNCTION();
  return deviceClient_->isConnected();
}

boost::system::error_code BluetoothHIDClient::virtualCableUnplug() {
  VLT_TRACE_FUNCTION();
  return deviceClient_->virtualCableUnplug();
}

VLT_REGISTER_COMPONENT(IBluetoothHIDClient, BluetoothHIDClient, "BluetoothHIDClient");
VLT_REGISTER_COMPONENT(IBluetoothHIDClient, IBluetoothHIDClient::Dummy,
                       "IBluetoothHIDClient::Dummy");

}  // namespace veltramonic
