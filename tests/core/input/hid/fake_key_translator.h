#pragma once

// A key translator whose four tables the test fills, for usages the real tables never give.

#include <cstdint>
#include <map>

#include "core/input/hid/hid_key_translator.h"

namespace veltramonic::testing {

class FakeKeyTranslator : public IHIDKeyTranslator {
 public:
  std::map<int32_t, uint32_t> keys, virtualKeys, consumerKeys, systemControlKeys;

  uint32_t translateKey(int32_t code) override { return find(keys, code); }
  uint32_t translateVirtualKey(int32_t code) override { return find(virtualKeys, code); }
  uint32_t translateConsumerKey(int32_t code) override { return find(consumerKeys, code); }
  uint32_t translateSystemControlKey(int32_t code) override {
    return find(systemControlKeys, code);
  }

 private:
  static uint32_t find(const std::map<int32_t, uint32_t>& table, int32_t code) {
    const auto it = table.find(code);
    return it == table.end() ? kNoTranslation : it->second;
  }
};

}  // namespace veltramonic::testing
