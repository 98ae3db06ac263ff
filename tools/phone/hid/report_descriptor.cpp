/*
 * Parses a HID report descriptor's item stream into report layouts keyed by kind and report id.
 * The parser keeps global state that persists across main items, with a Push and Pop stack, local
 * usage state reset after every main item, and the stack of open collections. Each Input, Output
 * or Feature item becomes a ReportField appended at the current end of its report, so bit offsets
 * accumulate in declaration order. Every malformed or unsupported construct throws FormatError
 * with the offending item's offset.
 */
#include "tools/phone/hid/report_descriptor.h"

#include <algorithm>
#include <optional>
#include <string>

#include "tools/phone/hid/descriptor_item.h"
#include "tools/phone/hid/format_error.h"

namespace veltramonic::phone::hid {

namespace {

// Item tags (6.2.2.4, 6.2.2.7, 6.2.2.8).
enum MainTag : uint8_t {
  kInput = 0x8,
  kOutput = 0x9,
  kCollection = 0xA,
  kFeature = 0xB,
  kEndCollection = 0xC
};
enum GlobalTag : uint8_t {
  kUsagePage = 0,
  kLogicalMinimum = 1,
  kLogicalMaximum = 2,
  kPhysicalMinimum = 3,
  kPhysicalMaximum = 4,
  kUnitExponent = 5,
  kUnit = 6,
  kReportSize = 7,
  kReportId = 8,
  kReportCount = 9,
  kPush = 10,
  kPop = 11
};
enum LocalTag : uint8_t {
  kUsage = 0,
  kUsageMinimum = 1,
  kUsageMaximum = 2,
  kDesignatorIndex = 3,
  kDesignatorMinimum = 4,
  kDesignatorMaximum = 5,
  kStringIndex = 7,
  kStringMinimum = 8,
  kStringMaximum = 9,
  kDelimiter = 10
};

constexpr uint8_t kApplicationCollection = 1;

struct GlobalState {
  uint16_t usagePage = 0;
  int32_t logicalMinimum = 0;
  // Kept as both readings until the main item, when Logical Minimum decides which applies.
  uint32_t logicalMaximumUnsigned = 0;
  int32_t logicalMaximumSigned = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

// A Usage, Usage Minimum or Usage Maximum as written: four data bytes carry their own page,
// fewer take the Usage Page in force at the main item.
struct UsageValue {
  uint32_t value = 0;
  bool extended = false;

  // Four data bytes hold the page in the high 16 bits and the id in the low 16: 0x000C00E9
  // resolves to page 0x000C, id 0x00E9.
  Usage resolve(uint16_t page) const {
    if (extended) {
      return Usage{static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value)};
    }
    return Usage{page, static_cast<uint16_t>(value)};
  }
};

struct PendingRange {
  UsageValue first;
  UsageValue last;
  // A single Usage is stored as a range whose first and last are the same value.
  bool isSingle = false;
};

struct LocalState {
  std::vector<PendingRange> usages;
  std::optional<UsageValue> minimum;
  std::optional<UsageValue> maximum;
  bool inDelimiter = false;
  // Marks that the open delimiter set already has its usage, so later ones are dropped as aliases.
  bool delimiterSetHasUsage = false;
};

struct OpenCollection {
  uint8_t type = 0;
  Usage usage;
  // The Collection item's offset, used when the collection is never closed.
  size_t offset = 0;
};

const char* kindName(ReportKind kind) {
  switch (kind) {
    case ReportKind::Input:
      return "input";
    case ReportKind::Output:
      return "output";
    case ReportKind::Feature:
      return "feature";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace

// Sums the inclusive range lengths: ranges 4 to 6 and 0xE0 to 0xE0 give 3 + 1 = 4.
size_t ReportField::usageCount() const {
  size_t count = 0;
  for (const auto& range : usages) {
    count += static_cast<size_t>(range.last - range.first) + 1;
  }
  return count;
}

// Walks the ranges in order. An index past the end repeats the last usage, so a variable field
// with count 8 and one usage names that usage for all 8. A field with no usages names page 0, id
// 0.
Usage ReportField::usageAt(size_t index) const {
  if (usages.empty()) {
    return Usage{};
  }
  for (const auto& range : usages) {
    const size_t length = static_cast<size_t>(range.last - range.first) + 1;
    if (index < length) {
      return Usage{range.page, static_cast<uint16_t>(range.first + index)};
    }
    index -= length;
  }
  return Usage{usages.back().page, usages.back().last};
}

const Report* ReportDescriptor::find(ReportKind kind, uint8_t id) const {
  for (const auto& report : reports_) {
    if (report.kind == kind && report.id == id) {
      return &report;
    }
  }
  return nullptr;
}

class ReportDescriptorParser {
 public:
  ReportDescriptor parse(const uint8_t* data, size_t size) {
    DescriptorItemReader reader(data, size);
    DescriptorItem item;
    while (reader.next(item)) {
      switch (item.type) {
        case ItemType::Main:
          onMain(item);
          // Local state is cleared after every main item, collections included, so usages never
          // carry over to the next item.
          local_ = LocalState{};
          break;
        case ItemType::Global:
          onGlobal(item);
          break;
        case ItemType::Local:
          onLocal(item);
          break;
        case ItemType::Long:
          // HID 1.11 defines no long item tags: a host skips them.
          break;
      }
    }
    if (!collections_.empty()) {
      // The error points at the innermost collection still open.
      throw FormatError(collections_.back().offset,
                        std::to_string(collections_.size()) +
                            " collection(s) still open at the end of the descriptor");
    }
    return std::move(descriptor_);
  }

 private:
  void onMain(const DescriptorItem& item) {
    switch (item.tag) {
      case kInput:
        addField(item, ReportKind::Input);
        return;
      case kOutput:
        addField(item, ReportKind::Output);
        return;
      case kFeature:
        addField(item, ReportKind::Feature);
        return;
      case kCollection: {
        // Depth is capped at kMaxCollectionDepth.
        if (collections_.size() == kMaxCollectionDepth) {
          throw FormatError(
              item.offset, "collections nested deeper than " + std::to_string(kMaxCollectionDepth));
        }
        // A collection consumes the pending usages and takes the first one's page and first id as
        // its own; resolveUsages also rejects an unpaired Usage Minimum or Maximum here.
        const auto usages = resolveUsages(item);
        const Usage usage =
            usages.empty() ? Usage{} : Usage{usages.front().page, usages.front().first};
        const auto type = static_cast<uint8_t>(item.unsignedValue());
        collections_.push_back(OpenCollection{type, usage, item.offset});
        return;
      }
      case kEndCollection:
        if (collections_.empty()) {
          throw FormatError(item.offset, "End Collection without an open collection");
        }
        collections_.pop_back();
        return;
      default:
        // Main item tags outside the five known ones are rejected.
        throw FormatError(item.offset, "unknown main item tag " + std::to_string(item.tag));
    }
  }

  void onGlobal(const DescriptorItem& item) {
    switch (item.tag) {
      case kUsagePage:
        global_.usagePage = static_cast<uint16_t>(item.unsignedValue());
        return;
      case kLogicalMinimum:
        global_.logicalMinimum = item.signedValue();
        return;
      case kLogicalMaximum:
        // Both readings are stored because the meaning depends on Logical Minimum, which may be
        // set after this item.
        global_.logicalMaximumUnsigned = item.unsignedValue();
        global_.logicalMaximumSigned = item.signedValue();
        return;
      case kPhysicalMinimum:
      case kPhysicalMaximum:
      case kUnitExponent:
      case kUnit:
        // Physical units do not change how a report is laid out or decoded.
        return;
      case kReportSize:
        global_.reportSize = item.unsignedValue();
        return;
      case kReportCount:
        global_.reportCount = item.unsignedValue();
        return;
      case kReportId: {
        const uint32_t id = item.unsignedValue();
        // Report ids run from 1 to 255; 0 is rejected.
        if (id == 0 || id > 0xFF) {
          throw FormatError(item.offset,
                            "Report ID " + std::to_string(id) + " (report ids are 1 to 255)");
        }
        // Ids cannot be introduced once a main item was recorded without one, and once used they
        // stay in force for the whole descriptor.
        if (!descriptor_.usesReportIds_ && !descriptor_.reports_.empty()) {
          throw FormatError(item.offset, "Report ID after main items that had none");
        }
        descriptor_.usesReportIds_ = true;
        global_.reportId = static_cast<uint8_t>(id);
        return;
      }
      case kPush:
        if (stack_.size() == kMaxPushDepth) {
          throw FormatError(item.offset,
                            "Push nested deeper than " + std::to_string(kMaxPushDepth));
        }
        // Push saves the whole global state, report id and usage page included, and Pop restores
        // it.
        stack_.push_back(global_);
        return;
      case kPop:
        if (stack_.empty()) {
          throw FormatError(item.offset, "Pop without a Push");
        }
        global_ = stack_.back();
        stack_.pop_back();
        return;
      default:
        throw FormatError(item.offset, "unknown global item tag " + std::to_string(item.tag));
    }
  }

  void onLocal(const DescriptorItem& item) {
    // Only a 4-byte item counts as extended and carries its own page.
    const UsageValue value{item.unsignedValue(), item.size == 4};
    switch (item.tag) {
      case kUsage:
        // Inside a delimiter set the first usage stands for the set; the others are aliases.
        if (local_.inDelimiter && local_.delimiterSetHasUsage) {
          return;
        }
        local_.delimiterSetHasUsage = true;
        local_.usages.push_back(PendingRange{value, value, true});
        return;
      case kUsageMinimum:
        if (local_.minimum) {
          throw FormatError(item.offset, "Usage Minimum twice without a Usage Maximum");
        }
        local_.minimum = value;
        // Minimum and maximum can come in either order; the range is recorded once both are
        // present.
        completeRange(item);
        return;
      case kUsageMaximum:
        if (local_.maximum) {
          throw FormatError(item.offset, "Usage Maximum twice without a Usage Minimum");
        }
        local_.maximum = value;
        completeRange(item);
        return;
      case kDesignatorIndex:
      case kDesignatorMinimum:
      case kDesignatorMaximum:
      case kStringIndex:
      case kStringMinimum:
      case kStringMaximum:
        return;
      case kDelimiter:
        // Delimiter 1 opens a set and 0 closes it; sets cannot nest.
        if (item.unsignedValue() == 1) {
          if (local_.inDelimiter) {
            throw FormatError(item.offset, "delimiter sets nested");
          }
          local_.inDelimiter = true;
          local_.delimiterSetHasUsage = false;
        } else if (item.unsignedValue() == 0) {
          if (!local_.inDelimiter) {
            throw FormatError(item.offset, "delimiter set closed without being opened");
          }
          local_.inDelimiter = false;
        } else {
          throw FormatError(item.offset, "Delimiter " + std::to_string(item.unsignedValue()));
        }
        return;
      default:
        throw FormatError(item.offset, "unknown local item tag " + std::to_string(item.tag));
    }
  }

  void completeRange(const DescriptorItem& item) {
    if (!local_.minimum || !local_.maximum) {
      return;
    }
    // Both ends must be short, taking the page in force at the main item, or both extended with
    // the same high 16 bits.
    if (local_.minimum->extended != local_.maximum->extended ||
        (local_.minimum->extended &&
         (local_.minimum->value >> 16) != (local_.maximum->value >> 16))) {
      throw FormatError(item.offset, "Usage Minimum and Maximum on different usage pages");
    }
    local_.usages.push_back(PendingRange{*local_.minimum, *local_.maximum, false});
    local_.minimum.reset();
    local_.maximum.reset();
  }

  // Short usages take the Usage Page in force at this main item, not the one in force when the
  // usage was written.
  std::vector<UsageRange> resolveUsages(const DescriptorItem& item) const {
    if (local_.minimum) {
      throw FormatError(item.offset, "Usage Minimum without a Usage Maximum");
    }
    if (local_.maximum) {
      throw FormatError(item.offset, "Usage Maximum without a Usage Minimum");
    }
    if (local_.inDelimiter) {
      throw FormatError(item.offset, "main item inside an open delimiter set");
    }
    std::vector<UsageRange> ranges;
    for (const auto& pending : local_.usages) {
      const Usage first = pending.first.resolve(global_.usagePage);
      const Usage last = pending.last.resolve(global_.usagePage);
      // A reversed range is rejected, so usageCount never underflows.
      if (last.id < first.id) {
        throw FormatError(item.offset, "Usage Maximum below Usage Minimum");
      }
      ranges.push_back(UsageRange{first.page, first.id, last.id});
    }
    return ranges;
  }

  void addField(const DescriptorItem& item, ReportKind kind) {
    ReportField field;
    // The main item's data bits become the field flags that isConstant and the other flag tests
    // read.
    field.flags = item.unsignedValue();
    field.size = global_.reportSize;
    field.count = global_.reportCount;
    field.usages = resolveUsages(item);
    field.logicalMinimum = global_.logicalMinimum;
    // The signed reading applies only after a negative Logical Minimum, so a one-byte maximum 0xFF
    // after a minimum of 0 is 255.
    field.logicalMaximum = global_.logicalMinimum < 0
                               ? static_cast<int64_t>(global_.logicalMaximumSigned)
                               : static_cast<int64_t>(global_.logicalMaximumUnsigned);
    // The outermost open application collection gives the field its application usage.
    for (auto it = collections_.begin(); it != collections_.end(); ++it) {
      if (it->type == kApplicationCollection) {
        field.application = it->usage;
        break;
      }
    }
    // Field sizes are capped at kMaxFieldBits.
    if (field.size > kMaxFieldBits) {
      throw FormatError(item.offset, "Report Size " + std::to_string(field.size) +
                                         " (this host reads fields of up to 32 bits)");
    }
    // Constant fields are exempt from the range check, since their values are never decoded.
    if (!field.isConstant() && field.logicalMinimum > field.logicalMaximum) {
      throw FormatError(item.offset, "Logical Minimum " + std::to_string(field.logicalMinimum) +
                                         " above Logical Maximum " +
                                         std::to_string(field.logicalMaximum));
    }
    // Once ids are in use, a global report id of 0 means none was set for this item.
    if (descriptor_.usesReportIds_ && global_.reportId == 0) {
      throw FormatError(item.offset, "main item without a Report ID in a descriptor with ids");
    }
    Report& report = reportFor(kind, global_.reportId);
    const uint64_t bits = static_cast<uint64_t>(field.size) * field.count;
    // report.bitLength never exceeds kMaxReportBytes * 8, so the subtraction cannot wrap and the
    // sum is never formed.
    if (bits > kMaxReportBytes * 8 - report.bitLength) {
      throw FormatError(item.offset, std::string(kindName(kind)) + " report " +
                                         std::to_string(report.id) + " longer than " +
                                         std::to_string(kMaxReportBytes) + " bytes");
    }
    // Reports of different kinds with the same id have separate lengths and field lists.
    field.bitOffset = report.bitLength;
    report.bitLength += static_cast<size_t>(bits);
    report.fields.push_back(std::move(field));
  }

  Report& reportFor(ReportKind kind, uint8_t id) {
    for (auto& report : descriptor_.reports_) {
      if (report.kind == kind && report.id == id) {
        return report;
      }
    }
    // A report is created empty on its first field.
    descriptor_.reports_.push_back(Report{kind, id, 0, {}});
    return descriptor_.reports_.back();
  }

  ReportDescriptor descriptor_;
  GlobalState global_;
  LocalState local_;
  std::vector<GlobalState> stack_;
  std::vector<OpenCollection> collections_;
};

ReportDescriptor parseReportDescriptor(const uint8_t* data, size_t size) {
  // Each call uses a fresh parser, so no state carries over between descriptors.
  return ReportDescriptorParser().parse(data, size);
}

}  // namespace veltramonic::phone::hid
