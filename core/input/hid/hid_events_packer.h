#pragma once

// A chain element that turns mouse and keyboard event buffers into the HID input reports the
// 98-byte service record descriptor declares (mouse id 1 with 8-bit axes, keyboard id 2 with 8
// key slots), and hands each one on to its target wrapped in an IInputMediaBufferHID. The host
// can create it and subclass it (a director).
//
// Two old behaviours are kept because phones and callers expect them: axes are the low 8 bits
// of the event's value, not clamped (a move of 300 is sent as 0x2C), and a key pressed while
// all 8 slots are taken is left out of the report.

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "core/common/kv_store.h"
#include "core/input/hid/hid_key_translator.h"
#include "core/input/input_format.h"
#include "core/input/media_element.h"

namespace veltramonic {

class HIDEventsPacker : public IMediaElement {
 public:
  // The factory builds it under "HIDEventsPacker" from these.
  using FactoryArgs = std::tuple<const KVStore&, const InputFormat&>;

  static constexpr uint8_t kTransactionByte = 0xA1;  // Bluetooth HID DATA, input report
  static constexpr uint8_t kMouseReportId = 1;
  static constexpr uint8_t kKeyboardReportId = 2;
  static constexpr size_t kKeySlots = 8;

  // Makes its key translator through the component factory ("IHIDKeyTranslator") from the
  // configuration. With includeTransactionByte, reports start at the A1 header; else at the
  // report id.
  HIDEventsPacker(const KVStore& configuration, const InputFormat& format,
                  bool includeTransactionByte = false);
  // With a translator of the caller's choosing.
  HIDEventsPacker(boost::shared_ptr<IHIDKeyTranslator> translator, const InputFormat& format,
                  bool includeTransactionByte = false);

  using IMediaElement::start;
  // Nothing to start: reports are built as buffers arrive.
  void start() override;
  // Releases every button, modifier and key, and drops the target for a placeholder.
  void stop() override;
  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
  // Keyboard (type 9) and mouse (type 10) buffers become one report each; others are ignored,
  // and one that cannot be read is logged and dropped.
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override;

  const InputFormat& inputFormat() const { return format_; }

 private:
  // A report as built, header included; `length` counts from the header.
  struct Report {
    std::array<uint8_t, 11> bytes{};
    size_t length = 0;
  };

  void reset();
  bool parseMouseEvent(IMediaBuffer& buffer, Report& report);
  bool parseKeyboardEvent(IMediaBuffer& buffer, Report& report);
  void send(const Report& report, uint64_t sourceTimestamp);

  boost::shared_ptr<IMediaElement> target_;
  boost::shared_ptr<IHIDKeyTranslator> translator_;
  InputFormat format_;
  uint8_t mouseButtons_ = 0;
  uint8_t modifiers_ = 0;
  std::array<uint8_t, kKeySlots> keySlots_{};
  uint8_t includeTransactionByte_ = 0;
};

}  // namespace veltramonic
