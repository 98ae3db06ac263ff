// The phone hands over its service record as raw SDP bytes: whatever they hold, the attribute
// readers must stay inside them and answer with a code. Asserts stay on in this build, so the
// cursor's own bounds checks are part of the oracle; besides, every value read must lie within
// the bytes given, and a value read, written back as an element of its own, must read back the
// same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/bt/common/guid.h"
#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/bt/common/sdpparser/sdp_data_element.h"

namespace {

using veltramonic::GUID;
using veltramonic::SdpBuffer;
using Bytes = std::vector<uint8_t>;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// Canonical encodings: unsigned integers of 16 and 32 bits, a 128-bit UUID, a sequence with a
// one- or two-byte length.
void putUint16(Bytes& out, uint16_t value) {
  out.insert(out.end(), {0x09, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

void putUint32(Bytes& out, uint32_t value) {
  out.push_back(0x0A);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void putUuid(Bytes& out, const GUID& value) {
  out.push_back(0x1C);
  const auto wire = value.toWire();
  out.insert(out.end(), wire.begin(), wire.end());
}

void putSequence(Bytes& out, const Bytes& contents) {
  if (contents.size() < 0x100) {
    out.insert(out.end(), {0x35, static_cast<uint8_t>(contents.size())});
  } else {
    out.insert(out.end(), {0x36, static_cast<uint8_t>(contents.size() >> 8),
                           static_cast<uint8_t>(contents.size())});
  }
  out.insert(out.end(), contents.begin(), contents.end());
}

// A cursor that came out of [begin, begin + size) points into it and ends at its end or before.
void checkWithin(const SdpBuffer& cursor, const uint8_t* begin, size_t size) {
  const auto first = reinterpret_cast<uintptr_t>(begin);
  const auto at = reinterpret_cast<uintptr_t>(cursor.data);
  check(at >= first && at - first <= size && cursor.sizeLeft <= size - (at - first));
}

// Reads one value at the cursor; when that works, the value lies within the bytes and its
// canonical element reads back the same, consuming exactly that element.
template <class Value>
void checkValueAt(const SdpBuffer& at, const uint8_t* begin, size_t size,
                  void (*encode)(Bytes&, const Value&)) {
  SdpBuffer cursor = at;
  Value value{};
  if (veltramonic::readSdpValue(cursor, value)) {
    return;
  }
  checkWithin(cursor, begin, size);
  check(cursor.sizeLeft < at.sizeLeft);
  Bytes encoded;
  encode(encoded, value);
  SdpBuffer again{encoded.data(), encoded.size()};
  Value readBack{};
  check(!veltramonic::readSdpValue(again, readBack) && again.sizeLeft == 0);
  check(readBack == value);
}

void encodeUint16(Bytes& out, const uint16_t& value) {
  putUint16(out, value);
}
void encodeUint32(Bytes& out, const uint32_t& value) {
  putUint32(out, value);
}
void encodeUuid(Bytes& out, const GUID& value) {
  putUuid(out, value);
}

void checkAttributes(const uint8_t* data, size_t size) {
  veltramonic::SdpMapSupportedFeaturesAttribute features;
  if (!features.parse(data, size)) {
    Bytes pair;
    putUint16(pair, features.getAttributeId());
    putUint32(pair, features.value());
    Bytes list;
    putSequence(list, pair);
    veltramonic::SdpMapSupportedFeaturesAttribute again;
    check(!again.parse(list.data(), list.size()) && again.value() == features.value());
  }

  veltramonic::SdpBluetoothProfileDescriptorListAttribute profiles;
  if (!profiles.parse(data, size)) {
    const auto& descriptor = profiles.value().descriptor0;
    Bytes fields;
    putUuid(fields, descriptor.uuid);
    putUint16(fields, descriptor.version);
    Bytes descriptorElement;
    putSequence(descriptorElement, fields);
    Bytes descriptors;
    putSequence(descriptors, descriptorElement);
    Bytes pair;
    putUint16(pair, profiles.getAttributeId());
    pair.insert(pair.end(), descriptors.begin(), descriptors.end());
    Bytes list;
    putSequence(list, pair);
    veltramonic::SdpBluetoothProfileDescriptorListAttribute again;
    check(!again.parse(list.data(), list.size()));
    check(again.value().descriptor0.uuid == descriptor.uuid &&
          again.value().descriptor0.version == descriptor.version);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkAttributes(data, size);

  // The same bytes as a run of elements: at each, every reader stays within the bytes, and
  // every successful skip moves forward.
  SdpBuffer buffer{data, size};
  while (buffer.sizeLeft > 0) {
    checkValueAt<uint16_t>(buffer, data, size, encodeUint16);
    checkValueAt<uint32_t>(buffer, data, size, encodeUint32);
    checkValueAt<GUID>(buffer, data, size, encodeUuid);

    SdpBuffer cursor = buffer;
    SdpBuffer contents{nullptr, 0};
    if (!veltramonic::readSdpSequence(cursor, &contents)) {
      // The contents are the bytes just passed over.
      checkWithin(contents, data, size);
      checkWithin(cursor, data, size);
      check(contents.data + contents.sizeLeft == cursor.data);
    }

    const size_t before = buffer.sizeLeft;
    if (veltramonic::skipSdpElement(buffer)) {
      break;
    }
    checkWithin(buffer, data, size);
    check(buffer.sizeLeft < before);
  }
  return 0;
}
