#pragma once

// Typed readers for attributes of a service record, given as the raw SDP attribute list (a data
// element sequence of attribute-id / value pairs). Each reader finds its attribute and parses
// the value into the type it was declared with: an integer, a UUID, or a sequence of those.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/bt/common/guid.h"
#include "core/bt/common/sdpparser/sdp_buffer.h"
#include "core/bt/common/sdpparser/sdp_data_element.h"

namespace veltramonic {

class ISdpAttribute {
 public:
  virtual ~ISdpAttribute() = default;
  virtual uint16_t getAttributeId() const = 0;
  // Finds the attribute in the list and parses its value. On failure the value is not usable.
  virtual boost::system::error_code parse(const uint8_t* data, size_t length) = 0;
};

// A data element sequence read member by member into named fields. `Fields` holds the fields
// and lists them, in element order, in `static auto members()` as pointers to members; the
// `Members` types restate the element types so the declaration reads like the record layout.
// Elements after the listed ones are ignored (a profile descriptor list may name several
// profiles; the first is the one asked about).
template <class Fields, class... Members>
class SdpDataElementSequence : public Fields {
 public:
  boost::system::error_code read(SdpBuffer& buffer) {
    SdpBuffer contents{};
    if (boost::system::error_code error = readSdpSequence(buffer, &contents)) {
      return error;
    }
    return readMembers(contents, std::index_sequence_for<Members...>());
  }

 private:
  template <size_t... I>
  boost::system::error_code readMembers(SdpBuffer& contents, std::index_sequence<I...>) {
    const auto fields = Fields::members();
    static_assert(std::tuple_size<decltype(fields)>::value == sizeof...(Members),
                  "one field per member");
    boost::system::error_code error;
    // Stops at the first member that fails.
    (void)((!(error = readMember<Members>(contents, this->*std::get<I>(fields)))) && ...);
    return error;
  }

  template <class Member, class Field>
  static boost::system::error_code readMember(SdpBuffer& contents, Field& field) {
    static_assert(std::is_same<Member, Field>::value, "member types follow the fields");
    return readSdpValue(contents, field);
  }
};

template <class Fields, class... Members>
boost::system::error_code readSdpValue(SdpBuffer& buffer,
                                       SdpDataElementSequence<Fields, Members...>& value) {
  return value.read(buffer);
}

// Positions `buffer` at the value of attribute `id` in an attribute list.
boost::system::error_code findSdpAttribute(SdpBuffer& buffer, uint16_t id);

template <uint16_t ID, typename T>
class SdpAttribute : public ISdpAttribute {
 public:
  static constexpr uint16_t kId = ID;

  uint16_t getAttributeId() const override { return ID; }

  boost::system::error_code parse(const uint8_t* data, size_t length) override {
    SdpBuffer buffer{data, data != nullptr ? length : 0};
    if (boost::system::error_code error = findSdpAttribute(buffer, ID)) {
      return error;
    }
    return readSdpValue(buffer, value_);
  }

  const T& value() const { return value_; }

 private:
  T value_{};
};

// Attribute 0x0009, Bluetooth profile descriptor list: ((UUID, version), ...).
struct SdpBluetoothProfileDescriptor0Fields {
  GUID uuid{};
  unsigned short version = 0;
  static auto members() {
    return std::make_tuple(&SdpBluetoothProfileDescriptor0Fields::uuid,
                           &SdpBluetoothProfileDescriptor0Fields::version);
  }
};
using SdpBluetoothProfileDescriptor0 =
    SdpDataElementSequence<SdpBluetoothProfileDescriptor0Fields, GUID, unsigned short>;

struct SdpBluetoothProfileDescriptorListFields {
  SdpBluetoothProfileDescriptor0 descriptor0{};
  static auto members() {
    return std::make_tuple(&SdpBluetoothProfileDescriptorListFields::descriptor0);
  }
};

using SdpBluetoothProfileDescriptorListAttribute = SdpAttribute<
    9, SdpDataElementSequence<
           SdpBluetoothProfileDescriptorListFields,
           SdpDataElementSequence<SdpBluetoothProfileDescriptor0Fields, GUID, unsigned short>>>;

// Attribute 0x0317, MAP supported features (Bluetooth MAP).
using SdpMapSupportedFeaturesAttribute = SdpAttribute<791, unsigned int>;

}  // namespace veltramonic
