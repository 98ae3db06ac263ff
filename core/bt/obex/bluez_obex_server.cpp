/*
 * Publishes the PC's OBEX service to one phone by registering a BlueZ profile built from a decoded
 * SDP record, and passes each RFCOMM link BlueZ hands over to the OBEX engine of the UwpObexServer
 * base. registerServiceRecord decodes the record and derives the profile's UUID, name and XML
 * record. It then replaces any earlier registration, registers the engine under the short service
 * id, and last registers the profile, whose handlers call back into this object. Links pass
 * through takeLink, which lets only the phone's address reach the engine.
 */
#include "core/bt/obex/bluez_obex_server.h"

#include <unistd.h>

#include <cstdio>

#include "core/common/logging.h"
#include "platform/bluetooth/bluetooth_address.h"
#include "platform/bluetooth/sdp_element.h"
#include "platform/bluetooth/service_record_xml.h"
#include "platform/obex/obex_server.h"
#include "platform/obex/obex_settings_environment.h"
#include "platform/peer_map.h"

namespace veltramonic {

namespace {

using platform::SdpElement;
using platform::SdpRecord;

// Lower-case 8-4-4-4-12 text of the 16 bytes: 36 characters plus the NUL, inside the 40-byte
// buffer.
std::string uuidText(const platform::BluetoothUuid& uuid) {
  char text[40];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid[0],
                uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9],
                uuid[10], uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
  return text;
}

// The first service class of the record, in full; nullopt when it names none.
std::optional<platform::BluetoothUuid> serviceClass(const SdpRecord& record) {
  const auto classes = record.find(platform::sdp_attribute::kServiceClassIdList);
  if (classes == record.end() || classes->second.type() != SdpElementType::Sequence ||
      classes->second.members().empty() ||
      classes->second.members()[0].type() != SdpElementType::Uuid) {
    return std::nullopt;
  }
  const SdpElement& first = classes->second.members()[0];
  if (first.width() == 16) {
    platform::BluetoothUuid uuid{};
    std::copy(first.bytes().begin(), first.bytes().end(), uuid.begin());
    return uuid;
  }
  // A short class value goes into the first four bytes of the base UUID, most significant first,
  // so 0x1133 puts 00 00 11 33 there.
  platform::BluetoothUuid uuid = platform::kBluetoothBaseUuid;
  for (int i = 0; i < 4; ++i) {
    uuid[i] = static_cast<std::uint8_t>(first.value() >> (8 * (3 - i)));
  }
  return uuid;
}

std::string serviceName(const SdpRecord& record) {
  const auto name = record.find(platform::sdp_attribute::kServiceName);
  return name != record.end() && name->second.type() == SdpElementType::Text
             ? name->second.bytes()
             : std::string("OBEX service");
}

}  // namespace

BluezObexServer::Settings BluezObexServer::settingsFromEnvironment() {
  Settings settings;
  settings.obex = platform::obexSettingsFromEnvironment();
  return settings;
}

bool BluezObexServer::servesPhone(std::uint64_t phoneAddress) {
  boost::system::error_code error;
  const platform::PeerMap map = platform::PeerMap::fromEnvironment(error);
  if (error) {
    return false;  // logged; the listener path fails its publication the same way
  }
  // A phone missing from the map is served through BlueZ; one whose entry gives an mns address is
  // not.
  const platform::PeerEndpoints* entry = map.find(phoneAddress);
  return entry == nullptr || !entry->mns;
}

// Only the low 48 bits of the address are kept, and takeLink compares incoming addresses with that
// value.
BluezObexServer::BluezObexServer(std::uint64_t phoneAddress, const Settings& settings)
    : UwpObexServer(platform::ObexServer::forHandOver(settings.obex)),
      phone_(phoneAddress & 0xFFFFFFFFFFFFull),
      bus_(settings.bus),
      channel_(settings.channel) {}

BluezObexServer::~BluezObexServer() {
  // Unregistered before the engine goes: no link is handed over to it afterwards.
  profile_.reset();
}

bool BluezObexServer::registerServiceRecord(const uint8_t* record, uint32_t length) {
  SdpRecord attributes;
  if (const boost::system::error_code error =
          platform::decodeSdpRecord(record, length, &attributes)) {
    VLT_LOG(kLogError, "the service record cannot be read: %s", error.message().c_str());
    return false;
  }
  const std::optional<platform::BluetoothUuid> uuid = serviceClass(attributes);
  if (!uuid) {
    VLT_LOG(kLogError, "the service record names no service class");
    return false;
  }
  attributes.erase(platform::sdp_attribute::kGoepL2capPsm);

  // The previous registration's thread is gone before its handlers' state changes.
  deleteService();
  serviceId_ = platform::shortUuid(*uuid);
  // The engine serves the links BlueZ hands over, for the service's OBEX target.
  if (!UwpObexServer::registerServiceWithPort({}, serviceId_)) {
    return false;
  }
  platform::BluezProfileOptions options;
  options.uuid = uuidText(*uuid);
  options.name = serviceName(attributes);
  options.channel = channel_;
  options.serviceRecord = platform::serviceRecordXml(attributes);

  platform::BluezProfile::Handlers handlers;
  // The handlers capture this. profile_ owns them and is reset, in the destructor and in
  // deleteService, before the engine's service goes.
  handlers.newConnection = [this](const std::string&, std::optional<std::uint64_t> address,
                                  int descriptor) { return takeLink(address, descriptor); };
  handlers.requestDisconnection = [this](const std::string& device) {
    VLT_LOG(kLogInfo, "BlueZ asks to close the links of %s", device.c_str());
    // Drops the links the engine holds, then registers the engine again under the same serviceId_
    // while the BlueZ profile stays in place.
    engine().withdraw();
    UwpObexServer::registerServiceWithPort({}, serviceId_);
  };
  char path[64];
  // One object path per service and phone: service 0x1133 with phone 0x001122334455 gives
  // /org/veltramonic/obex_1133_001122334455.
  std::snprintf(path, sizeof(path), "/org/veltramonic/obex_%04x_%012llx", serviceId_,
                static_cast<unsigned long long>(phone_));
  platform::BluezProfileFailure failure = platform::BluezProfileFailure::None;
  profile_ =
      platform::BluezProfile::registerProfile(bus_, path, options, std::move(handlers), &failure);
  if (!profile_) {
    // Without a profile no link can arrive, so the engine registered above is withdrawn as well.
    engine().withdraw();
    return false;
  }
  return true;
}

bool BluezObexServer::takeLink(std::optional<std::uint64_t> address, int descriptor) {
  // An empty optional never equals phone_, so a device without an address is refused too. The
  // descriptor is closed here because the engine never took it.
  if (address != phone_) {
    VLT_LOG(kLogWarning, "refusing a link from %s: only %s may connect",
            address ? platform::formatBluetoothAddress(*address).c_str() : "an unknown device",
            platform::formatBluetoothAddress(phone_).c_str());
    ::close(descriptor);
    return false;
  }
  // The engine takes over the descriptor and serves it as an accepted socket; its result goes back
  // to the newConnection handler.
  return engine().adopt(descriptor);
}

void BluezObexServer::deleteService() {
  // The profile goes first, so BlueZ hands over no further links once the engine's service is
  // deleted.
  profile_.reset();
  UwpObexServer::deleteService();
}

bool BluezObexServer::published() const {
  // False when nothing was registered or the last registration attempt failed, because profile_ is
  // empty then.
  return profile_ && profile_->registered();
}

}  // namespace veltramonic
