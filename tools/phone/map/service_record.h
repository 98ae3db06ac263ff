#pragma once

// The phone's MAP message access service record as the raw bytes of an SDP attribute list (one
// data element sequence of attribute-ID / value pairs, ascending IDs), what an SDP look-up of
// a real phone hands over and what the peer map's maprecord= carries over TCP.

#include <cstdint>
#include <optional>
#include <vector>

namespace veltramonic::phone::map {

struct MapRecordFields {
  std::uint16_t version = 0x0104;         // the profile descriptor's MAP version
  std::optional<std::uint32_t> features;  // MapSupportedFeatures (0x0317), MAP 1.2 on
  std::uint8_t rfcommChannel = 2;
  std::uint8_t masInstanceId = 0;
  std::uint8_t messageTypes = 0x0A;  // SMS_GSM and MMS
};

std::vector<std::uint8_t> mapServiceRecord(const MapRecordFields& fields);

}  // namespace veltramonic::phone::map
