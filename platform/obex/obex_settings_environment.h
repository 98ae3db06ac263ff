#pragma once

// The one place where a client made from a Bluetooth address takes its engine settings from:
// the environment, read at construction. Every variable is optional; one that is not set keeps
// the default, one that cannot be read is reported in the log and keeps the default too.
//
//   VELTRAMONIC_OBEX_INACTIVITY_MS      ObexSettings::inactivityTimeout, milliseconds (> 0)
//   VELTRAMONIC_OBEX_REQUEST_MS         ObexSettings::requestTimeout, milliseconds (> 0)
//   VELTRAMONIC_OBEX_CLOSE_MS           ObexSettings::closeTimeout, milliseconds (> 0)
//   VELTRAMONIC_OBEX_MAX_BODY_BYTES     ObexSettings::maxBodySize, bytes (> 0)
//   VELTRAMONIC_OBEX_KEEPALIVE          "off", or "IDLE,INTERVAL,COUNT" (seconds, seconds,
//                                       probes; each > 0): ObexSettings::keepalive

#include "platform/obex/obex_settings.h"

namespace veltramonic {
namespace platform {

constexpr const char* kObexInactivityVariable = "VELTRAMONIC_OBEX_INACTIVITY_MS";
constexpr const char* kObexRequestVariable = "VELTRAMONIC_OBEX_REQUEST_MS";
constexpr const char* kObexCloseVariable = "VELTRAMONIC_OBEX_CLOSE_MS";
constexpr const char* kObexMaxBodyVariable = "VELTRAMONIC_OBEX_MAX_BODY_BYTES";
constexpr const char* kObexKeepaliveVariable = "VELTRAMONIC_OBEX_KEEPALIVE";

// `defaults` with every variable that is set and readable applied.
ObexSettings obexSettingsFromEnvironment(ObexSettings defaults = ObexSettings());

}  // namespace platform
}  // namespace veltramonic
