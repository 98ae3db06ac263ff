/*
 * Implements the PC side of a Bluetooth HID device role by wrapping one platform HidLink, built in
 * the constructor and kept for the client's whole life. connect turns the address text into a
 * number, asks the component factory's IBluetoothHIDDeviceClient for the report mode and opens the
 * link through a connector made for that address. The atomic connected flag is the only state
 * shared between caller threads and the link's own thread. Both disconnect and the link's down
 * handler clear that flag, and the handler also raises onDisconnected.
 */
#include "core/input/hid/uwp_hid_device_client.h"

#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "platform/bluetooth/bluetooth_address.h"

namespace veltramonic {
namespace uwp_osal {

using boost::system::error_code;

// The default factory hands each parsed address straight to platform::makeHidConnector and uses
// default link settings.
UwpHIDDeviceClient::UwpHIDDeviceClient()
    : UwpHIDDeviceClient([](std::uint64_t address) { return platform::makeHidConnector(address); },
                         platform::HidLinkSettings()) {}

UwpHIDDeviceClient::UwpHIDDeviceClient(ConnectorFactory connectors,
                                       platform::HidLinkSettings settings)
    : connectors_(std::move(connectors)), link_(std::make_unique<platform::HidLink>(settings)) {
  // The handler captures this and ignores the error code, so every drop of the link, whatever its
  // cause, lands in onLinkDown.
  link_->setDownHandler([this](const error_code&) { onLinkDown(); });
}

UwpHIDDeviceClient::~UwpHIDDeviceClient() {
  // No notice from a link this client closes itself.
  link_->setDownHandler(nullptr);
  // The handler is cleared first because it captures this; resetting the link before the members
  // go keeps its thread from reaching a half-destroyed client.
  link_.reset();
}

error_code UwpHIDDeviceClient::connect(const std::string& bluetoothAddress) {
  VLT_LOG(kLogDebug, "bluetoothAddress=%s", bluetoothAddress.c_str());
  const error_code failure = ServiceErrors::code(ServiceErrors::ConnectionFailure);
  // An empty optional means the text did not parse; connect then fails before any link work is
  // started.
  const std::optional<std::uint64_t> address = platform::parseBluetoothAddress(bluetoothAddress);
  if (!address) {
    VLT_LOG(kLogError, "'%s' is not a Bluetooth address", bluetoothAddress.c_str());
    connected_ = false;
    return failure;
  }
  // A fresh instance is asked on every connect, so a change of report mode takes effect at the
  // next connection. The mode is narrowed to one byte for the setup.
  const int32_t mode = OSALFactory().create<IBluetoothHIDDeviceClient>()->reportMode();
  platform::HidSetup setup;
  setup.reportMode = static_cast<std::uint8_t>(mode);
  setup.reportDescriptor = linkReportDescriptor(mode);
  // Each connect builds a new connector from the stored factory; the link receives it together
  // with the mode and its descriptor.
  const error_code error = link_->connect(connectors_(*address), setup);
  // The flag is written before the error is examined, so a failed reconnect also clears a flag
  // that an earlier connection had set.
  connected_ = !error;
  if (error) {
    VLT_LOG(kLogError, "connecting to %s failed: %s", bluetoothAddress.c_str(),
            error.message().c_str());
    // Callers only ever see ConnectionFailure; the link's own error is kept in the log message.
    return failure;
  }
  return {};
}

void UwpHIDDeviceClient::disconnect() {
  VLT_LOG(kLogDebug, "");
  link_->disconnect();
  // The flag is cleared after the link has closed, so isConnected reports true until the close has
  // returned.
  connected_ = false;
}

void UwpHIDDeviceClient::forceDisconnect() {
  disconnect();
}

bool UwpHIDDeviceClient::isConnected() {
  return connected_;
}

void UwpHIDDeviceClient::sendReport(const uint8_t* data, uint64_t length) {
  // The 64-bit length is narrowed to size_t for the link.
  link_->sendReport(data, static_cast<std::size_t>(length));
}

error_code UwpHIDDeviceClient::virtualCableUnplug() {
  VLT_LOG(kLogDebug, "");
  return {};
}

void UwpHIDDeviceClient::onLinkDown() {
  VLT_LOG(kLogInfo, "onDisconnected");
  // The flag is cleared before the signal, so a slot that calls isConnected already sees false.
  connected_ = false;
  onDisconnected(error_code());
}

}  // namespace uwp_osal

// Makes this class the component built for IHIDDeviceClient under the name "UwpHIDDeviceClient".
VLT_REGISTER_COMPONENT(IHIDDeviceClient, uwp_osal::UwpHIDDeviceClient, "UwpHIDDeviceClient");

}  // namespace veltramonic
