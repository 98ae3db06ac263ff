/*
 * Decodes one report's bytes by walking the fields of the layout the descriptor declares for its
 * kind and id, reading each element's bits low bit first. Variable fields yield (usage, value)
 * entries; array fields yield the usages their entries name. Errors carry the byte offset within
 * the bytes passed in, and the Bluetooth wrapper shifts that by its header byte.
 */
#include "tools/phone/hid/report_decoder.h"

#include <string>

#include "tools/phone/hid/format_error.h"

namespace veltramonic::phone::hid {

namespace {

// `size` bits (at most 32) from `bitOffset`, low bit first, as the descriptor's range reads
// them: sign-extended when the logical minimum is negative.
int64_t readBits(const uint8_t* data, size_t bitOffset, uint32_t size, bool isSigned) {
  // Bits are read one at a time, so fields may straddle bytes: size 4 at bit offset 6 reads bits 6
  // and 7 of byte 0, then bits 0 and 1 of byte 1.
  uint64_t value = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const size_t bit = bitOffset + i;
    value |= static_cast<uint64_t>((data[bit / 8] >> (bit % 8)) & 1u) << i;
  }
  // Sign extension fills every bit above the field: an 8-bit signed 0xFF becomes -1.
  if (isSigned && size > 0 && (value >> (size - 1)) != 0) {
    value |= ~uint64_t{0} << size;
  }
  return static_cast<int64_t>(value);
}

void decodeField(const ReportField& field, const uint8_t* data, size_t reportOffset,
                 DecodedReport& out) {
  // Constant and zero-size fields yield nothing; their bits still occupy the layout, since offsets
  // are fixed by the descriptor.
  if (field.isConstant() || field.size == 0) {
    return;
  }
  for (uint32_t i = 0; i < field.count; ++i) {
    const int64_t value = readBits(data, field.bitOffset + static_cast<size_t>(i) * field.size,
                                   field.size, field.isSigned());
    if (field.isVariable()) {
      out.values.push_back(FieldValue{field.usageAt(i), value, field.isRelative()});
      continue;
    }
    // An entry outside the logical range is an empty slot, not an error.
    if (value < field.logicalMinimum || value > field.logicalMaximum) {
      continue;
    }
    // The entry indexes usages from the logical minimum: minimum 0 and value 4 pick usageAt(4). A
    // usage id of 0 also means nothing pressed.
    const auto index = static_cast<size_t>(value - field.logicalMinimum);
    if (index >= field.usageCount()) {
      // The offset is the byte holding the bad entry, counted from the start of the bytes passed
      // to decodeReport.
      throw FormatError(reportOffset + (field.bitOffset + static_cast<size_t>(i) * field.size) / 8,
                        "array entry " + std::to_string(value) + " names no usage (the field has " +
                            std::to_string(field.usageCount()) + ")");
    }
    const Usage usage = field.usageAt(index);
    if (usage.id != 0) {
      out.pressed.push_back(usage);
    }
  }
}

}  // namespace

const FieldValue* DecodedReport::find(Usage usage) const {
  for (const auto& value : values) {
    if (value.usage == usage) {
      return &value;
    }
  }
  return nullptr;
}

DecodedReport decodeReport(const ReportDescriptor& descriptor, ReportKind kind, const uint8_t* data,
                           size_t size) {
  size_t offset = 0;
  uint8_t id = 0;
  // With report ids the first byte is the id, and every field offset then starts one byte later.
  if (descriptor.usesReportIds()) {
    if (size == 0) {
      throw FormatError(0, "empty report (no report id)");
    }
    id = data[0];
    offset = 1;
  }
  const Report* report = descriptor.find(kind, id);
  if (report == nullptr) {
    throw FormatError(0, "report id " + std::to_string(id) + " is not declared");
  }
  const size_t length = size - offset;
  // The length must match exactly; a longer or shorter report is rejected rather than partly
  // decoded.
  if (length != report->byteLength()) {
    throw FormatError(offset, "report " + std::to_string(id) + " has " + std::to_string(length) +
                                  " data bytes, its descriptor declares " +
                                  std::to_string(report->byteLength()));
  }
  DecodedReport decoded;
  decoded.kind = kind;
  decoded.id = id;
  for (const auto& field : report->fields) {
    // Field bit offsets count from after the id byte, while offset still lets errors point into
    // the full report.
    decodeField(field, data + offset, offset, decoded);
  }
  return decoded;
}

DecodedReport decodeBluetoothInputReport(const ReportDescriptor& descriptor, const uint8_t* data,
                                         size_t size) {
  if (size == 0 || data[0] != kBluetoothInputReportHeader) {
    throw FormatError(0, "not an input report DATA transaction");
  }
  try {
    return decodeReport(descriptor, ReportKind::Input, data + 1, size - 1);
  } catch (const FormatError& error) {
    // Offsets count from the transaction header, as the bytes arrived.
    throw FormatError(error.offset() + 1, error.reason());
  }
}

}  // namespace veltramonic::phone::hid
