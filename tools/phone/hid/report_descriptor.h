#pragma once

// A parsed HID report descriptor (Device Class Definition for HID 1.11, 6.2.2): which reports
// a device sends and receives, and where each field of each report lies. Written from the HID
// class definition alone, as a phone's HID host would, so that it checks our reports without
// sharing a line with the code that packs them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltramonic::phone::hid {

enum class ReportKind : uint8_t { Input, Output, Feature };

struct Usage {
  uint16_t page = 0;
  uint16_t id = 0;

  bool operator==(const Usage& other) const { return page == other.page && id == other.id; }
  bool operator!=(const Usage& other) const { return !(*this == other); }
};

// The usage pages this host's users look for (HID Usage Tables).
namespace usage_page {
constexpr uint16_t kGenericDesktop = 0x01;
constexpr uint16_t kKeyboard = 0x07;
constexpr uint16_t kLed = 0x08;
constexpr uint16_t kButton = 0x09;
constexpr uint16_t kConsumer = 0x0C;
constexpr uint16_t kDigitizer = 0x0D;
}  // namespace usage_page

// A run of usages on one page, first to last; a single Usage item is a run of one.
struct UsageRange {
  uint16_t page = 0;
  uint16_t first = 0;
  uint16_t last = 0;
};

// Bits of an Input, Output or Feature item's data (6.2.2.5).
namespace main_flags {
constexpr uint32_t kConstant = 1u << 0;
constexpr uint32_t kVariable = 1u << 1;
constexpr uint32_t kRelative = 1u << 2;
constexpr uint32_t kNullState = 1u << 6;
}  // namespace main_flags

// One Input, Output or Feature item: `count` values of `size` bits each, starting at
// `bitOffset` bits after the report id (bit 0 is the low bit of the first byte).
struct ReportField {
  size_t bitOffset = 0;
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t flags = 0;
  // Logical Maximum reads as unsigned unless Logical Minimum is negative, as hosts do, so that
  // "15 00 25 FF" means 0..255.
  int64_t logicalMinimum = 0;
  int64_t logicalMaximum = 0;
  std::vector<UsageRange> usages;
  Usage application;  // the usage of the application collection the field lies in

  bool isConstant() const { return (flags & main_flags::kConstant) != 0; }
  bool isVariable() const { return (flags & main_flags::kVariable) != 0; }
  bool isRelative() const { return (flags & main_flags::kRelative) != 0; }
  bool isSigned() const { return logicalMinimum < 0; }
  size_t usageCount() const;
  // The index-th usage; past the last, the last one (a variable item with more values than
  // usages repeats its last usage). A field without usages answers usage 0.
  Usage usageAt(size_t index) const;
};

struct Report {
  ReportKind kind = ReportKind::Input;
  uint8_t id = 0;  // 0 when the descriptor declares no report ids
  size_t bitLength = 0;
  std::vector<ReportField> fields;

  // The bytes after the report id.
  size_t byteLength() const { return (bitLength + 7) / 8; }
};

class ReportDescriptor {
 public:
  // When true, every report starts with its one-byte report id.
  bool usesReportIds() const { return usesReportIds_; }
  const std::vector<Report>& reports() const { return reports_; }
  // Null when the descriptor declares no such report.
  const Report* find(ReportKind kind, uint8_t id) const;

 private:
  friend class ReportDescriptorParser;
  bool usesReportIds_ = false;
  std::vector<Report> reports_;
};

// Limits of this host, beyond which a descriptor is refused rather than half understood.
constexpr uint32_t kMaxFieldBits = 32;
constexpr size_t kMaxReportBytes = 4096;
constexpr size_t kMaxCollectionDepth = 32;
constexpr size_t kMaxPushDepth = 32;

// Throws FormatError (with the offending item's offset) for a malformed descriptor: an item
// cut short, a reserved or unknown item, an End Collection or Pop without its opening item,
// collections left open, a report id of 0, a field of more than 32 bits, a Usage Minimum
// without its Maximum (or the reverse), a data field whose logical range is empty, a main item
// without a report id once report ids are in use, a report longer than kMaxReportBytes.
ReportDescriptor parseReportDescriptor(const uint8_t* data, size_t size);

}  // namespace veltramonic::phone::hid
