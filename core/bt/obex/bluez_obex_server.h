#pragma once

// The PC's OBEX service for a phone over Bluetooth, published through BlueZ: the service
// record goes to BlueZ's profile manager with the registration, BlueZ listens on the RFCOMM
// channel and hands each link a phone opens over to the OBEX engine, which serves it like an
// accepted socket. Only the phone may connect: a link from any other device is rejected.
//
// It takes the hand-built record (needsServiceRecord), so the record says exactly what the
// session announces. BlueZ hands over RFCOMM links only, so a GOEP L2CAP PSM in the record is
// left out: a phone must not be sent to an L2CAP channel that nobody serves.
//
// Used for a phone whose peer map entry has no mns= address (a phone on TCP reaches the
// listener of that address instead).

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/bt/obex/uwp_obex_server.h"
#include "platform/bluetooth/bluez_profile.h"
#include "platform/obex/obex_settings.h"

namespace veltramonic {

class BluezObexServer : public uwp_osal::UwpObexServer {
 public:
  struct Settings {
    platform::BluezProfileSettings bus;
    // BlueZ listens on it for us. Fixed: the phone learns it from the record, and BlueZ needs
    // it before any link exists.
    std::uint8_t channel = 22;
    platform::ObexSettings obex;
  };

  // The settings a session uses: the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and the
  // OBEX engine settings of the environment.
  static Settings settingsFromEnvironment();
  // Whether the PC's OBEX service for `phoneAddress` goes through BlueZ: the peer map can be
  // read and gives the phone no mns= address.
  static bool servesPhone(std::uint64_t phoneAddress);

  BluezObexServer(std::uint64_t phoneAddress, const Settings& settings);
  ~BluezObexServer() override;

  uint32_t getServerChannel() override { return channel_; }
  bool needsServiceRecord() override { return true; }
  // Registers the record with BlueZ; false (logged) when it cannot be read or BlueZ is absent,
  // refuses or does not answer.
  bool registerServiceRecord(const uint8_t* record, uint32_t length) override;
  void deleteService() override;

  // Whether BlueZ still holds the registration (false after deleteService, or once BlueZ
  // released it or left the bus).
  bool published() const;

 private:
  bool takeLink(std::optional<std::uint64_t> address, int descriptor);

  const std::uint64_t phone_;
  const platform::BluezProfileSettings bus_;
  const std::uint8_t channel_;
  std::uint32_t serviceId_ = 0;
  std::unique_ptr<platform::BluezProfile> profile_;
};

}  // namespace veltramonic
