#pragma once

// The default key translator: four 256-entry tables built once from the configuration. The
// switch "apple" adapts them to a phone that expects Apple-style modifier and media keys.

#include <boost/shared_array.hpp>
#include <cstdint>

#include "core/common/kv_store.h"
#include "core/input/hid/hid_key_translator.h"

namespace veltramonic {

class WindowsHIDKeyTranslator : public IHIDKeyTranslator {
 public:
  // Reads the boolean "apple" (absent: false).
  explicit WindowsHIDKeyTranslator(const KVStore& configuration);
  virtual ~WindowsHIDKeyTranslator() = default;

  // Each index must be 0 to 255; another is a programming error that stops the process.
  uint32_t translateKey(int32_t code) override;
  uint32_t translateVirtualKey(int32_t code) override;
  uint32_t translateConsumerKey(int32_t code) override;
  uint32_t translateSystemControlKey(int32_t code) override;

 private:
  using Table = boost::shared_array<uint32_t>;
  static Table emptyTable();
  void buildKeyMaps(bool apple);
  void buildConsumerKeyMap(bool apple);
  void buildSystemControlKeyMap(bool apple);
  static uint32_t lookUp(const Table& table, int32_t code);

  Table keys_;
  Table virtualKeys_;
  Table consumerKeys_;
  Table systemControlKeys_;
};

}  // namespace veltramonic
