/*
 * Walks a HID report descriptor one item at a time, checking each item's declared data against the
 * bytes left. Each item holds a pointer into the caller's buffer, so that buffer must outlive the
 * items. Short and long items are told apart by the prefix byte. Value decoding reads the data
 * little-endian.
 */
#include "tools/phone/hid/descriptor_item.h"

#include "tools/phone/hid/format_error.h"

namespace veltramonic::phone::hid {

namespace {

constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr size_t kShortItemSizes[] = {0, 1, 2, 4};

}  // namespace

uint32_t DescriptorItem::unsignedValue() const {
  uint32_t value = 0;
  // For example, data 0x34 0x12 gives 0x1234. Data past 4 bytes, possible only in long items, is
  // ignored.
  for (size_t i = 0; i < size && i < 4; ++i) {
    value |= static_cast<uint32_t>(data[i]) << (8 * i);
  }
  return value;
}

int32_t DescriptorItem::signedValue() const {
  const uint32_t value = unsignedValue();
  // For example, a 1-byte 0xFF gives -1, while 0xFF in the low byte of a 2-byte value stays 255.
  switch (size) {
    case 1:
      return static_cast<int8_t>(value);
    case 2:
      return static_cast<int16_t>(value);
    default:
      return static_cast<int32_t>(value);
  }
}

bool DescriptorItemReader::next(DescriptorItem& item) {
  if (position_ >= size_) {
    return false;
  }
  const size_t offset = position_;
  const uint8_t prefix = data_[offset];
  // This counts the bytes after the prefix; position_ < size_ keeps it from underflowing.
  const size_t left = size_ - offset - 1;
  item = DescriptorItem{};
  item.offset = offset;
  if (prefix == kLongItemPrefix) {
    // A long item needs its size and tag bytes after the prefix.
    if (left < 2) {
      throw FormatError(offset, "long item cut short in its header");
    }
    const size_t dataSize = data_[offset + 1];
    if (left - 2 < dataSize) {
      throw FormatError(offset, "long item declares " + std::to_string(dataSize) + " data bytes, " +
                                    std::to_string(left - 2) + " are left");
    }
    item.type = ItemType::Long;
    item.tag = data_[offset + 2];
    item.data = data_ + offset + 3;
    item.size = dataSize;
    position_ = offset + 3 + dataSize;
    return true;
  }
  // The type sits in bits 2-3. The long prefix 0xFE also has type 3, which is why it is handled
  // first.
  const auto type = static_cast<uint8_t>((prefix >> 2) & 0x03);
  if (type == 3) {
    throw FormatError(offset, "item of the reserved type");
  }
  // The size code sits in bits 0-1, and code 3 means 4 bytes. For example, prefix 0x75 has type 1,
  // tag 7 and 1 data byte.
  const size_t dataSize = kShortItemSizes[prefix & 0x03];
  if (left < dataSize) {
    throw FormatError(offset, "item declares " + std::to_string(dataSize) + " data bytes, " +
                                  std::to_string(left) + " are left");
  }
  item.type = static_cast<ItemType>(type);
  // The tag is the high nibble.
  item.tag = static_cast<uint8_t>(prefix >> 4);
  item.data = data_ + offset + 1;
  item.size = dataSize;
  position_ = offset + 1 + dataSize;
  return true;
}

}  // namespace veltramonic::phone::hid
