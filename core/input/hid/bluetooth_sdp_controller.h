#pragma once

// Publishes the PC's HID device service record. The host implements it (a director); the
// placeholder succeeds without publishing anything. Every operation answers 0 for success.

#include <cstdint>
#include <string>

namespace veltramonic {

class IBluetoothSDPController {
 public:
  class Dummy;

  virtual ~IBluetoothSDPController();
  virtual int32_t start() = 0;
  virtual int32_t stop() = 0;
  virtual int32_t addHIDDeviceRecord(const std::string& serviceName,
                                     const std::string& serviceDescription,
                                     const std::string& providerName, uint8_t subclass,
                                     const uint8_t* descriptor, uint32_t descriptorLength) = 0;
  virtual int32_t removeHIDDeviceRecord() = 0;
};

class IBluetoothSDPController::Dummy : public IBluetoothSDPController {
 public:
  int32_t start() override { return 0; }
  int32_t stop() override { return 0; }
  int32_t addHIDDeviceRecord(const std::string&, const std::string&, const std::string&, uint8_t,
                             const uint8_t*, uint32_t) override {
    return 0;
  }
  int32_t removeHIDDeviceRecord() override { return 0; }
};

}  // namespace veltramonic
