/*
 * Holds one link's HID host state. onSetup checks a fixed 5-byte prefix and parses the rest as a
 * report descriptor. onInterrupt decodes each report with that descriptor and routes it as
 * keyboard, pointer or consumer and system control. The keys, other usages and buttons held in the
 * previous report are kept so that only ones newly going down are emitted as control lines. The
 * pointer position has its own mutex because pointer() is read from other threads, while the rest
 * is touched only by the link's thread.
 */
#include "tools/phone/hid/hid_host_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/phone/hid/format_error.h"
#include "tools/phone/hid/report_decoder.h"
#include "tools/phone/hid/usage_text.h"

namespace veltramonic::phone::hid {

namespace {

constexpr Usage kX{usage_page::kGenericDesktop, 0x30};
constexpr Usage kY{usage_page::kGenericDesktop, 0x31};
constexpr Usage kWheel{usage_page::kGenericDesktop, 0x38};
constexpr Usage kTipSwitch{usage_page::kDigitizer, 0x42};
constexpr std::uint16_t kFirstModifier = 0xE0;
constexpr std::uint16_t kLastModifier = 0xE7;
// Usages 1 to 3 of the keyboard page are error reports (rollover, POST fail), not keys.
constexpr std::uint16_t kFirstKey = 0x04;

// HIDP codes (Bluetooth HID profile), read here without the library's link code.
constexpr std::uint8_t kHandshakeSuccessful = 0x00;
constexpr std::uint8_t kHandshakeInvalidParameter = 0x04;
constexpr std::uint8_t kVirtualCableUnplug = 0x15;
constexpr std::uint8_t kSetupVersion = 0x01;

// The width is a minimum digit count with zero padding: id 0xe9 at width 4 gives "0x00e9", id 0x81
// at width 2 gives "0x81". The 8-byte buffer fits "0x", the at most 4 hex digits of a 16-bit id,
// and the terminator.
std::string hexUsage(std::uint16_t id, int width) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*x", width, id);
  return text;
}

}  // namespace

HidHostSession::HidHostSession(ControlOutput& output, const HidHostSettings& settings,
                               std::uint64_t linkId)
    : output_(output), settings_(settings), linkId_(linkId), acceleration_(settings.acceleration) {
  // With the default 1080 by 2400 screen, the pointer starts at 540, 1200.
  pointer_ = PointerPosition{settings.screenWidth / 2.0, settings.screenHeight / 2.0};
}

ControlLine HidHostSession::line(const char* kind) const {
  ControlLine out(kind);
  out.number("link", linkId_);
  return out;
}

// The payload is three marker bytes, the version, the mode byte, then the descriptor. The mode is
// only reported. A failed parse leaves descriptor_ as it was, while a later accepted setup
// replaces it.
std::uint8_t HidHostSession::onSetup(const std::uint8_t* payload, std::size_t size) {
  constexpr std::size_t kFixed = 5;
  if (size < kFixed || payload[0] != 'V' || payload[1] != 'H' || payload[2] != 'L' ||
      payload[3] != kSetupVersion) {
    output_.emit(line("hid-refused").field("why", "not a setup this phone reads"));
    return kHandshakeInvalidParameter;
  }
  const std::uint8_t mode = payload[4];
  try {
    descriptor_ = parseReportDescriptor(payload + kFixed, size - kFixed);
  } catch (const FormatError& error) {
    output_.emit(line("hid-refused").field("why", error.what()));
    return kHandshakeInvalidParameter;
  }
  output_.emit(line("hid-connected")
                   .number("mode", mode)
                   .number("descriptor-bytes", size - kFixed)
                   .number("reports", descriptor_->reports().size()));
  return kHandshakeSuccessful;
}

bool HidHostSession::onControl(const std::uint8_t* message, std::size_t size) {
  // Only a one-byte message holding the unplug code ends the link; every other control message is
  // ignored.
  if (size == 1 && message[0] == kVirtualCableUnplug) {
    output_.emit(line("hid-unplugged"));
    return true;
  }
  return false;
}

void HidHostSession::onInterrupt(const std::uint8_t* message, std::size_t size,
                                 Clock::time_point receivedAt) {
  // A report before any accepted setup is reported and dropped, and the link stays open.
  if (!descriptor_) {
    output_.emit(line("hid-report-error").field("why", "a report before the setup"));
    return;
  }
  DecodedReport report;
  try {
    report = decodeBluetoothInputReport(*descriptor_, message, size);
  } catch (const FormatError& error) {
    output_.emit(line("hid-report-error").field("why", error.what()));
    return;
  }
  // Any keyboard-page usage, whether a variable value or a pressed array entry, makes this a
  // keyboard report. Otherwise an X or Y value makes it a pointer report, and everything else is
  // consumer or system control.
  const bool keyboard =
      std::any_of(report.values.begin(), report.values.end(),
                  [](const FieldValue& v) { return v.usage.page == usage_page::kKeyboard; }) ||
      std::any_of(report.pressed.begin(), report.pressed.end(),
                  [](const Usage& u) { return u.page == usage_page::kKeyboard; });
  if (keyboard) {
    onKeyboard(report);
  } else if (report.find(kX) != nullptr || report.find(kY) != nullptr) {
    onPointer(report, receivedAt);
  } else {
    // Consumer and system control keys: arrays of the usages held.
    for (const Usage& usage : report.pressed) {
      // Only usages absent from the previous report are emitted, so a key held over several
      // reports emits once. Consumer usages print with 4 digits, others with 2.
      if (std::find(othersHeld_.begin(), othersHeld_.end(), usage) == othersHeld_.end()) {
        const bool consumer = usage.page == usage_page::kConsumer;
        output_.emit(line(consumer ? "hid-consumer" : "hid-system")
                         .field("usage", hexUsage(usage.id, consumer ? 4 : 2)));
      }
    }
    // Drops the previous consumer and generic desktop entries and then adds this report's pressed
    // usages, so a usage released here can be emitted again when next pressed.
    othersHeld_.erase(std::remove_if(othersHeld_.begin(), othersHeld_.end(),
                                     [&](const Usage& u) {
                                       return u.page == usage_page::kConsumer ||
                                              u.page == usage_page::kGenericDesktop;
                                     }),
                      othersHeld_.end());
    othersHeld_.insert(othersHeld_.end(), report.pressed.begin(), report.pressed.end());
  }
}

void HidHostSession::onKeyboard(const DecodedReport& report) {
  // Each variable keyboard usage from kFirstModifier to kLastModifier that is non-zero sets bit
  // (id minus kFirstModifier): usage 0xE2 sets bit 2.
  std::uint8_t modifiers = 0;
  for (const FieldValue& value : report.values) {
    if (value.usage.page == usage_page::kKeyboard && value.usage.id >= kFirstModifier &&
        value.usage.id <= kLastModifier && value.value != 0) {
      modifiers |= static_cast<std::uint8_t>(1u << (value.usage.id - kFirstModifier));
    }
  }
  std::vector<std::uint16_t> held;
  // Array entries below kFirstKey and modifier usages are not keys and never reach held.
  for (const Usage& usage : report.pressed) {
    if (usage.page == usage_page::kKeyboard && usage.id >= kFirstKey &&
        (usage.id < kFirstModifier || usage.id > kLastModifier)) {
      held.push_back(usage.id);
    }
  }
  // Every modifier bit outside modifier::kShift counts as a command modifier.
  constexpr std::uint8_t kCommandModifiers = static_cast<std::uint8_t>(~modifier::kShift);
  for (const std::uint16_t key : held) {
    if (std::find(keysHeld_.begin(), keysHeld_.end(), key) != keysHeld_.end()) {
      continue;
    }
    // With a command modifier held, the new key is emitted as a combination instead of a key with
    // text.
    if ((modifiers & kCommandModifiers) != 0) {
      output_.emit(line("hid-combo").field("keys", combinationName(modifiers, key)));
      continue;
    }
    ControlLine pressed = line("hid-key");
    pressed.field("usage", hexUsage(key, 2)).field("key", keyName(key));
    if (const std::optional<char> typed =
            typedCharacter(key, (modifiers & modifier::kShift) != 0)) {
      pressed.field("text", std::string(1, *typed));
    }
    output_.emit(pressed);
  }
  // Each keyboard report replaces the held set, so a key missing from it counts as released.
  keysHeld_ = std::move(held);
}

// Finds the input report layout with this id and returns the logical maximum of its first
// non-constant field that names the usage at any index. It is only reached after onInterrupt has
// checked descriptor_.
std::optional<std::int64_t> HidHostSession::logicalMaximum(std::uint8_t reportId,
                                                           Usage usage) const {
  const Report* layout = descriptor_->find(ReportKind::Input, reportId);
  if (layout == nullptr) {
    return std::nullopt;
  }
  for (const ReportField& field : layout->fields) {
    for (std::size_t i = 0; i < field.count; ++i) {
      if (!field.isConstant() && field.usageAt(i) == usage) {
        return field.logicalMaximum;
      }
    }
  }
  return std::nullopt;
}

void HidHostSession::onPointer(const DecodedReport& report, Clock::time_point receivedAt) {
  const FieldValue* x = report.find(kX);
  const FieldValue* y = report.find(kY);
  std::uint32_t buttons = 0;
  // Button usage n sets bit n-1, so only usages 1 to 32 fit.
  for (const FieldValue& value : report.values) {
    if (value.usage.page == usage_page::kButton && value.usage.id >= 1 && value.usage.id <= 32 &&
        value.value != 0) {
      buttons |= 1u << (value.usage.id - 1);
    }
  }
  if (const FieldValue* tip = report.find(kTipSwitch)) {
    // A digitizer tip switch also sets bit 0, so a touch counts as button 1.
    buttons |= tip->value != 0 ? 1u : 0u;
  }
  PointerPosition at;
  {
    std::lock_guard<std::mutex> lock(pointerMutex_);
    // The relative path needs both X and Y present and relative; any other report places the axes
    // absolutely.
    if (x != nullptr && y != nullptr && x->relative && y->relative) {
      double dx = static_cast<double>(x->value);
      double dy = static_cast<double>(y->value);
      // Zero moves skip the acceleration, so they add no sample to its speed window.
      if (dx != 0 || dy != 0) {
        acceleration_.move(dx, dy, receivedAt);
      }
      pointer_.x += dx;
      pointer_.y += dy;
    } else {
      // Absolute: 0 to the logical maximum spans the screen.
      const auto place = [&](const FieldValue* value, int extent, double& coordinate) {
        if (value == nullptr) {
          return;
        }
        // An unknown or zero maximum leaves that coordinate where it was.
        const std::int64_t maximum = logicalMaximum(report.id, value->usage).value_or(0);
        if (maximum > 0) {
          // For example, a maximum of 32767 on a 1080-wide screen with value 16384 gives 16384 *
          // 1080 / 32768 = 540. Dividing by maximum + 1 keeps the largest value inside the screen.
          coordinate = static_cast<double>(value->value) * extent / (maximum + 1);
        }
      };
      place(x, settings_.screenWidth, pointer_.x);
      place(y, settings_.screenHeight, pointer_.y);
    }
    // The pointer is kept within the last pixel: 0 to 1079 on the default width.
    pointer_.x = std::clamp(pointer_.x, 0.0, settings_.screenWidth - 1.0);
    pointer_.y = std::clamp(pointer_.y, 0.0, settings_.screenHeight - 1.0);
    // The click lines below use this copy taken under the lock, so they report the same position
    // pointer() returns.
    at = pointer_;
  }
  for (std::uint32_t button = 0; button < 32; ++button) {
    const std::uint32_t bit = 1u << button;
    // Only a button going from up to down emits a click; a held button emits once.
    if ((buttons & bit) != 0 && (buttons_ & bit) == 0) {
      output_.emit(line("hid-click")
                       .number("button", button + 1)
                       .number("x", static_cast<std::uint64_t>(std::lround(at.x)))
                       .number("y", static_cast<std::uint64_t>(std::lround(at.y))));
    }
  }
  // Replaced on every pointer report, so a button absent from this report counts as released.
  buttons_ = buttons;
  if (const FieldValue* wheel = report.find(kWheel)) {
    // Each report with a non-zero wheel value emits one line carrying its sign.
    if (wheel->value != 0) {
      output_.emit(line("hid-wheel").field("delta", std::to_string(wheel->value)));
    }
  }
}

PointerPosition HidHostSession::pointer() const {
  std::lock_guard<std::mutex> lock(pointerMutex_);
  return pointer_;
}

}  // namespace veltramonic::phone::hid
