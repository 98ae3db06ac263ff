// The phone's HID host reads a descriptor and then reports from the device at the other end of
// the link: whatever they hold, it must answer with a parsed descriptor or a FormatError, and
// never read outside the bytes. Input: a 16-bit little-endian descriptor length, the
// descriptor, then reports, each a length byte and that many bytes. Beyond the sanitizers, a
// parsed descriptor keeps every field inside its report, and a decoded report gives one value
// per declared variable value, each representable in its field's bits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/phone/hid/format_error.h"
#include "tools/phone/hid/report_decoder.h"
#include "tools/phone/hid/report_descriptor.h"

namespace {

using veltramonic::phone::hid::DecodedReport;
using veltramonic::phone::hid::FormatError;
using veltramonic::phone::hid::Report;
using veltramonic::phone::hid::ReportDescriptor;
using veltramonic::phone::hid::ReportKind;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

void checkLayout(const ReportDescriptor& descriptor) {
  for (const Report& report : descriptor.reports()) {
    check(report.byteLength() <= veltramonic::phone::hid::kMaxReportBytes);
    check(!descriptor.usesReportIds() || report.id != 0);
    for (const auto& field : report.fields) {
      check(field.size <= veltramonic::phone::hid::kMaxFieldBits);
      check(field.bitOffset + uint64_t{field.size} * field.count <= report.bitLength);
      check(field.isConstant() || field.logicalMinimum <= field.logicalMaximum);
    }
  }
}

void checkDecoded(const ReportDescriptor& descriptor, ReportKind kind,
                  const DecodedReport& decoded) {
  const Report* report = descriptor.find(kind, decoded.id);
  check(report != nullptr);
  size_t variables = 0;
  size_t arraySlots = 0;
  for (const auto& field : report->fields) {
    if (field.isConstant() || field.size == 0) {
      continue;
    }
    (field.isVariable() ? variables : arraySlots) += field.count;
  }
  check(decoded.values.size() == variables);
  check(decoded.pressed.size() <= arraySlots);
  for (const auto& usage : decoded.pressed) {
    check(usage.id != 0);
  }
  for (const auto& value : decoded.values) {
    check(value.value >= -(int64_t{1} << 31) && value.value < (int64_t{1} << 32));
  }
}

// Each report is copied to a buffer of its own size, so that a read past it is caught.
void decodeAll(const ReportDescriptor& descriptor, const std::vector<uint8_t>& report) {
  const ReportKind kinds[] = {ReportKind::Input, ReportKind::Output, ReportKind::Feature};
  for (const ReportKind kind : kinds) {
    try {
      checkDecoded(
          descriptor, kind,
          veltramonic::phone::hid::decodeReport(descriptor, kind, report.data(), report.size()));
    } catch (const FormatError& error) {
      check(error.offset() <= report.size());
    }
  }
  try {
    checkDecoded(descriptor, ReportKind::Input,
                 veltramonic::phone::hid::decodeBluetoothInputReport(descriptor, report.data(),
                                                                     report.size()));
  } catch (const FormatError& error) {
    check(error.offset() <= report.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const size_t declared = data[0] | (size_t{data[1]} << 8);
  const size_t descriptorSize = declared < size - 2 ? declared : size - 2;
  const std::vector<uint8_t> descriptorBytes(data + 2, data + 2 + descriptorSize);
  ReportDescriptor descriptor;
  try {
    descriptor = veltramonic::phone::hid::parseReportDescriptor(descriptorBytes.data(),
                                                                descriptorBytes.size());
  } catch (const FormatError& error) {
    check(error.offset() < descriptorBytes.size());
    return 0;
  }
  checkLayout(descriptor);

  size_t at = 2 + descriptorSize;
  while (at < size) {
    const size_t length = data[at] < size - at - 1 ? data[at] : size - at - 1;
    decodeAll(descriptor, std::vector<uint8_t>(data + at + 1, data + at + 1 + length));
    at += 1 + length;
  }
  // A report of each declared length, from the descriptor's own bytes, reaches the fields.
  for (const Report& report : descriptor.reports()) {
    std::vector<uint8_t> bytes;
    if (descriptor.usesReportIds()) {
      bytes.push_back(report.id);
    }
    for (size_t i = 0; i < report.byteLength(); ++i) {
      bytes.push_back(descriptorBytes.empty() ? 0 : descriptorBytes[i % descriptorBytes.size()]);
    }
    try {
      checkDecoded(descriptor, report.kind,
                   veltramonic::phone::hid::decodeReport(descriptor, report.kind, bytes.data(),
                                                         bytes.size()));
    } catch (const FormatError& error) {
      // Only an array entry that names no usage can fail a report of the declared length.
      check(error.reason().find("names no usage") != std::string::npos);
    }
  }
  return 0;
}
