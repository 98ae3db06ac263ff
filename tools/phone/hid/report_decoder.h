#pragma once

// Decodes a report with the descriptor the device declared, as a phone's HID host does: each
// data value of a variable field as (usage, value), each array field as the usages it holds
// (a keyboard's pressed keys). Constant fields (padding, reserved bytes) are passed over.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/phone/hid/report_descriptor.h"

namespace veltramonic::phone::hid {

struct FieldValue {
  Usage usage;
  int64_t value = 0;
  bool relative = false;
};

struct DecodedReport {
  ReportKind kind = ReportKind::Input;
  uint8_t id = 0;
  std::vector<FieldValue> values;  // variable fields, in report order
  std::vector<Usage> pressed;      // array fields: the usages they hold, in report order

  // Null when the report has no value of that usage.
  const FieldValue* find(Usage usage) const;
};

// The report's bytes begin with its report id when the descriptor uses report ids. Throws
// FormatError for an empty report, an undeclared report id, a length other than the
// declared one, or an array entry within the logical range that names no usage. Array
// entries outside the logical range, and those naming usage 0, mean "nothing pressed".
DecodedReport decodeReport(const ReportDescriptor& descriptor, ReportKind kind, const uint8_t* data,
                           size_t size);

// A Bluetooth HID interrupt channel message: the DATA transaction header for an input report
// (0xA1), then the report. Any other header is a FormatError.
DecodedReport decodeBluetoothInputReport(const ReportDescriptor& descriptor, const uint8_t* data,
                                         size_t size);

constexpr uint8_t kBluetoothInputReportHeader = 0xA1;

}  // namespace veltramonic::phone::hid
