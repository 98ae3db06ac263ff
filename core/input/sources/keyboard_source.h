#pragma once

// Turns the input context's key-down and key-up signals into keyboard event buffers. It keeps
// the keys it reported as pressed, so a key is never reported down twice and everything held
// can be released when the input surface goes away; for phones on major version 7 or later it
// sends Ctrl + Space as Win + Space (their language switch). All key handling runs in order on
// the worker "KeyboardSource".

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/common/io_worker.h"
#include "core/common/kv_store.h"
#include "core/input/input_format.h"

namespace veltramonic {

class IInputContext;
class IMediaElement;

class KeyboardSource {
 public:
  using FactoryArgs = std::tuple<const KVStore&, boost::shared_ptr<IInputContext>>;

  // Reads "input" (the InputFormat), "apple" and "osVersion" from the configuration.
  KeyboardSource(const KVStore& configuration, boost::shared_ptr<IInputContext> context);
  // Handles the keys already queued, then stops the worker.
  virtual ~KeyboardSource();

  void registerTarget(const boost::shared_ptr<IMediaElement>& target);
  // Key codes come from the host: a code outside 0..255 is logged and dropped here, before it
  // could reach the key translator (which refuses it by aborting).
  void keyDown(int vkCode, int scanCode);
  void keyUp(int vkCode, int scanCode);
  // Sends a key up for every key held.
  void inputSurfaceDestroyed();

  // The major version read from "osVersion"; empty when it is unknown (empty, not a number, or
  // an "apple" phone).
  static std::optional<int> majorVersion(const std::string& osVersion);

 private:
  struct NamedKey {
    uint32_t vk;
    uint32_t scan;
  };

  bool post(const char* what, int vkCode, int scanCode,
            void (KeyboardSource::*handler)(uint32_t, uint32_t));
  void keyDownInternal(uint32_t vk, uint32_t scan);
  void keyUpInternal(uint32_t vk, uint32_t scan);
  void releaseAll();
  bool handleUnicode(bool down, uint32_t vk);
  NamedKey namedKey(int index);
  void press(uint32_t vk, uint32_t scan);
  void release(uint32_t scan);
  void sendKey(bool down, uint32_t scanCode, uint32_t vkCode);
  void sendCharacter(bool down, uint16_t character);
  void send(const boost::shared_ptr<class IMediaBuffer>& buffer);

  const boost::shared_ptr<IInputContext> context_;
  // Set by the constructor only.
  InputFormat format_;
  bool apple_ = false;
  bool newerPhone_ = false;
  std::mutex targetMutex_;
  boost::shared_ptr<IMediaElement> target_;  // guarded by targetMutex_
  // Touched only on the worker: scan code -> (virtual-key code << 16) | scan code.
  std::map<uint32_t, uint32_t> pressed_;
  bool substitutionActive_ = false;
  IoWorker worker_;
};

}  // namespace veltramonic
