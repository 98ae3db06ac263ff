#pragma once

// The items of a HID report descriptor (Device Class Definition for HID 1.11, 6.2.2.2): short
// items (one prefix byte of tag, type and size, then 0, 1, 2 or 4 data bytes, little-endian)
// and long items (prefix 0xFE, a data size byte, a tag byte, then up to 255 data bytes).

#include <cstddef>
#include <cstdint>

namespace veltramonic::phone::hid {

enum class ItemType : uint8_t { Main = 0, Global = 1, Local = 2, Long = 3 };

struct DescriptorItem {
  ItemType type = ItemType::Main;
  uint8_t tag = 0;
  size_t offset = 0;  // of the prefix byte within the descriptor
  const uint8_t* data = nullptr;
  size_t size = 0;  // data bytes, without the prefix

  // The data as an unsigned number, and as a two's complement number of the data's width.
  // Only short items carry numbers (at most 4 bytes); no data reads as 0.
  uint32_t unsignedValue() const;
  int32_t signedValue() const;
};

// Walks a descriptor item by item. next() throws FormatError when an item's data would run
// past the end or an item has the reserved type 3 without being a long item.
class DescriptorItemReader {
 public:
  DescriptorItemReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // False at the end of the descriptor.
  bool next(DescriptorItem& item);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace veltramonic::phone::hid
