#pragma once

// Turns each input event buffer into the HID input report the HID link sends at once: keyboard,
// consumer and system control keys, and the pointer report of the link's report mode (0
// absolute pointer, 1 digitizer, 2 relative mouse). linkReportDescriptor(mode) declares these
// reports to the phone (hid_report_descriptor.h).

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <tuple>

#include "core/common/kv_store.h"
#include "core/input/hid/hid_key_translator.h"
#include "core/input/media_buffer.h"

namespace veltramonic {

// What every report carries whole: one per HID link, all zero at first, never reset by the
// converter.
struct HIDReportState {
  uint8_t mouseButtons = 0;
  uint16_t contactCounter = 0;
  uint8_t modifiers = 0;
  std::array<uint8_t, 6> keySlots{};
};

// One report as it leaves the PC: the Bluetooth HID header A1, the report id, the fields.
struct HIDReportBuffer {
  std::array<uint8_t, 24> bytes{};
  uint32_t length = 0;

  // The caller sends exactly `length` bytes from here.
  const uint8_t* data() const { return bytes.data(); }
};

class HIDMediaReportConverter {
 public:
  // The factory builds it under "HIDMediaReportConverter" from the configuration.
  using FactoryArgs = std::tuple<const KVStore&>;

  // Report modes of the pointer reports.
  enum ReportMode : int32_t {
    kAbsolutePointerMode = 0,
    kDigitizerMode = 1,
    kRelativeMouseMode = 2,
  };

  // Makes its key translator through the component factory ("IHIDKeyTranslator").
  explicit HIDMediaReportConverter(const KVStore& configuration);
  // With a translator of the caller's choosing.
  explicit HIDMediaReportConverter(boost::shared_ptr<IHIDKeyTranslator> translator);
  virtual ~HIDMediaReportConverter() = default;

  // Fills `report` and answers true when the buffer makes a report. A buffer that makes none
  // (an untranslated key, an unknown mode, another buffer type) is logged where that helps and
  // answers false; state changed before the failure stays. A keyboard record with scan code 0
  // gets its `extra` field set to 0.
  virtual bool convertToReport(const boost::shared_ptr<IMediaBuffer>& buffer, int32_t mode,
                               HIDReportState& state, HIDReportBuffer& report);

 private:
  bool parseKeyboardEvent(IMediaBuffer& buffer, HIDReportState& state, HIDReportBuffer& report);
  bool parseConsumerKey(uint8_t scanCode, bool keyDown, HIDReportBuffer& report);
  bool parseSystemControlKey(uint8_t scanCode, bool keyDown, HIDReportBuffer& report);
  bool parseKey(IMediaBuffer& buffer, uint8_t scanCode, bool keyDown, HIDReportState& state,
                HIDReportBuffer& report);
  static bool parseMouseEvent(IMediaBuffer& buffer, int32_t mode, HIDReportState& state,
                              HIDReportBuffer& report);

  boost::shared_ptr<IHIDKeyTranslator> translator_;
};

}  // namespace veltramonic
