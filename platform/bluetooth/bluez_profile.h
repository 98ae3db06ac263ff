#pragma once

// A service of the PC registered with BlueZ over D-Bus (org.bluez.ProfileManager1 at
// /org/bluez, RegisterProfile and UnregisterProfile), and the org.bluez.Profile1 object through
// which BlueZ hands over each connection a phone makes to it (NewConnection with the connected
// socket, RequestDisconnection, Release). This is how a phone finds the PC's services: BlueZ
// publishes the record given, listens on its channel or PSM and passes each accepted socket on.
//
// Threads: each profile has its own bus connection and thread ("BluezProfile"), which runs the
// handlers (a handler must not destroy its own profile). Every call to BlueZ is bounded by
// `callTimeout`: a daemon that never answers fails the registration, and withdrawing it at teardown
// does not wait longer than that.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veltramonic {
namespace platform {

struct BluezProfileSettings {
  // A D-Bus address ("unix:path=..."); empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS when set,
  // else the system's standard socket).
  std::string busAddress;
  std::chrono::milliseconds callTimeout{5000};
};

// RegisterProfile's options (BlueZ's doc/profile-api.txt).
struct BluezProfileOptions {
  std::string uuid;  // 128-bit, textual: "00001133-0000-1000-8000-00805f9b34fb"
  std::string name;  // for log lines and BlueZ's Name option
  std::string role = "server";
  std::optional<std::uint16_t> channel;  // RFCOMM
  std::optional<std::uint16_t> psm;      // L2CAP
  bool requireAuthentication = true;
  bool requireAuthorization = false;
  std::string serviceRecord;  // ServiceRecord XML (service_record_xml.h); empty: BlueZ's own
};

enum class BluezProfileFailure {
  None,
  BusUnreachable,  // no bus at the address
  DaemonAbsent,    // nobody owns org.bluez
  Refused,         // BlueZ answered with an error
  NoAnswer,        // BlueZ did not answer within callTimeout
};

const char* describe(BluezProfileFailure failure);

class BluezProfile {
 public:
  struct Handlers {
    // A phone connected: `device` is BlueZ's object path of it, `address` read from that path
    // (nullopt when it holds none). The descriptor belongs to the handler from the call on.
    // Returning false rejects the connection (org.bluez.Error.Rejected).
    std::function<bool(const std::string& device, std::optional<std::uint64_t> address,
                       int descriptor)>
        newConnection;
    // BlueZ asks that the device's connections be closed.
    std::function<void(const std::string& device)> requestDisconnection;
    // The registration is gone: BlueZ released the profile, left the bus, or the bus itself
    // went away. Raised once; no connection arrives afterwards.
    std::function<void(const std::string& why)> lost;
  };

  // Connects to the bus, exports the profile object at `objectPath` and registers it. nullptr
  // with `failure` set and one error line logged when that fails.
  static std::unique_ptr<BluezProfile> registerProfile(const BluezProfileSettings& settings,
                                                       const std::string& objectPath,
                                                       const BluezProfileOptions& options,
                                                       Handlers handlers,
                                                       BluezProfileFailure* failure);

  // Unregisters (unless BlueZ is gone; bounded), then closes the bus connection. No handler
  // runs afterwards.
  ~BluezProfile();

  BluezProfile(const BluezProfile&) = delete;
  BluezProfile& operator=(const BluezProfile&) = delete;

  // Whether the registration still stands (false once `lost` was raised).
  bool registered() const;

  class Loop;

 private:
  explicit BluezProfile(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

// The device address in a BlueZ device object path (".../dev_00_11_22_33_44_55").
std::optional<std::uint64_t> deviceAddressFromPath(const std::string& path);

}  // namespace platform
}  // namespace veltramonic
