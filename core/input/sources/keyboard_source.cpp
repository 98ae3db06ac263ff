/*
 * Checks the host's key codes on the calling thread, then replays each key event in order on its
 * own worker, where it becomes a keyboard buffer for the registered target. keyDown and keyUp post
 * to keyDownInternal and keyUpInternal. These either send a character through handleUnicode or go
 * through press and release, which keep pressed_ and call sendKey to build the buffer for send.
 * pressed_ and substitutionActive_ are touched only by worker jobs, while target_ may be replaced
 * from any thread under targetMutex_.
 */
#include "core/input/sources/keyboard_source.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/context/input_context.h"
#include "core/input/input_media_buffers.h"
#include "core/input/media_element.h"

namespace veltramonic {

VLT_REGISTER_COMPONENT(KeyboardSource, KeyboardSource, "KeyboardSource");

namespace {

// The extra value given with a key that is sent by its scan code, in place of a virtual-key code.
constexpr uint32_t kNoExtra = 0xFFFFFFFFu;
constexpr int kNewerPhoneMajor = 7;

bool isKeyCode(int code) {
  return code >= 0 && code <= 255;
}

}  // namespace

// Parses the text before the first '.' or ','. For example "7.1.2" gives 7 and "12,0" gives 12,
// while ".5" (empty part), "7b" (trailing text) and "abc" give nothing. strtol also accepts
// leading spaces and a sign, so " -3" gives -3.
std::optional<int> KeyboardSource::majorVersion(const std::string& osVersion) {
  const std::string first = osVersion.substr(0, osVersion.find_first_of(".,"));
  if (first.empty())
    return std::nullopt;
  // strtol reports overflow only through errno, so errno is cleared first; the explicit bounds
  // matter where long is wider than int.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(first.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

KeyboardSource::KeyboardSource(const KVStore& configuration,
                               boost::shared_ptr<IInputContext> context)
    : context_(std::move(context)),
      target_(boost::make_shared<IMediaElement::Dummy>()),
      // A host context that throws must not end key handling.
      worker_(IoWorker::Options{"KeyboardSource", IoWorker::RunLoop::kPlain, "", true}) {
  KVStore settings(configuration);
  format_ = InputFormat(settings.getKVStoreAt("input", KVStore()));
  apple_ = settings.getBoolAt("apple", false);
  const std::string osVersion = settings.getStringAt("osVersion", "");
  VLT_LOG(1, "");
  VLT_LOG(1, "osVersion=%s", osVersion.c_str());
  if (!osVersion.empty() && !apple_) {
    const auto major = majorVersion(osVersion);
    // A version that does not start with a number is an unknown one, not an error.
    if (!major)
      VLT_LOG(2, "osVersion=%s is not a number, taken as unknown", osVersion.c_str());
    newerPhone_ = major.value_or(0) >= kNewerPhoneMajor;
  }
}

KeyboardSource::~KeyboardSource() {
  worker_.drainAndStop(VLT_FUNCTION_NAME());
}

void KeyboardSource::registerTarget(const boost::shared_ptr<IMediaElement>& target) {
  VLT_LOG(1, "target=0x%p", static_cast<void*>(target.get()));
  std::lock_guard<std::mutex> lock(targetMutex_);
  // A null target becomes a dummy, so send always has an element to call.
  target_ = target ? target : boost::make_shared<IMediaElement::Dummy>();
}

bool KeyboardSource::post(const char* what, int vkCode, int scanCode,
                          void (KeyboardSource::*handler)(uint32_t, uint32_t)) {
  // Checked on the caller's thread, so a bad code is never queued.
  if (!isKeyCode(vkCode) || !isKeyCode(scanCode)) {
    VLT_LOG(4, "%s dropped: a key code outside 0..255", what);
    VLT_LOG_PRIVATE(4, "%s dropped: vkCode=%d, scanCode=%d outside 0..255", what, vkCode, scanCode);
    return false;
  }
  worker_.post([this, handler, vk = uint32_t(vkCode), scan = uint32_t(scanCode)] {
    (this->*handler)(vk, scan);
  });
  return true;
}

void KeyboardSource::keyDown(int vkCode, int scanCode) {
  post("key down", vkCode, scanCode, &KeyboardSource::keyDownInternal);
}

void KeyboardSource::keyUp(int vkCode, int scanCode) {
  post("key up", vkCode, scanCode, &KeyboardSource::keyUpInternal);
}

void KeyboardSource::inputSurfaceDestroyed() {
  worker_.post([this] { releaseAll(); });
}

KeyboardSource::NamedKey KeyboardSource::namedKey(int index) {
  return {static_cast<uint32_t>(context_->mapVK(index)),
          static_cast<uint32_t>(context_->mapScan(index))};
}

void KeyboardSource::keyDownInternal(uint32_t vk, uint32_t scan) {
  if (handleUnicode(true, vk))
    return;
  // Space while Ctrl is held: Ctrl is released and Win pressed, then Space is pressed below, so
  // the target sees Win + Space. substitutionActive_ marks that Win must go up with Space.
  if (newerPhone_ && vk == namedKey(IInputContext::NAMED_KEY_SPACE).vk) {
    const NamedKey ctrl = namedKey(IInputContext::NAMED_KEY_CTRL);
    if (pressed_.count(ctrl.scan) != 0) {
      VLT_LOG(2, "Ctrl + Space identified with Android 7+. Making it Win + Space");
      release(ctrl.scan);
      const NamedKey win = namedKey(IInputContext::NAMED_KEY_WINDOWS);
      press(win.vk, win.scan);
      substitutionActive_ = true;
    }
  }
  if (pressed_.count(scan) != 0)
    return;  // a repeated key-down is not passed on
  press(vk, scan);
}

void KeyboardSource::keyUpInternal(uint32_t vk, uint32_t scan) {
  if (handleUnicode(false, vk))
    return;
  if (pressed_.count(scan) != 0)
    release(scan);
  // Win goes up with Space. Ctrl is not pressed again, so the user's later Ctrl up finds no entry
  // in pressed_ and sends nothing.
  if (substitutionActive_ && vk == namedKey(IInputContext::NAMED_KEY_SPACE).vk) {
    VLT_LOG(2, "Ctrl + Space identified with Android 7+. Making it Win + Space");
    const NamedKey win = namedKey(IInputContext::NAMED_KEY_WINDOWS);
    if (pressed_.count(win.scan) != 0)
      release(win.scan);
    substitutionActive_ = false;
  }
}

void KeyboardSource::releaseAll() {
  // Moving out and then clearing leaves pressed_ empty, since a moved-from map has no guaranteed
  // contents. Each held key then gets a key up with the virtual-key code kept in its entry.
  const auto held = std::move(pressed_);
  pressed_.clear();
  for (const auto& [scan, packed] : held) {
    sendKey(false, scan, packed >> 16);
  }
}

bool KeyboardSource::handleUnicode(bool down, uint32_t vk) {
  // Works only when bit 0 of the format's type flags is set; a key with no character (0) falls
  // back to normal key handling.
  if ((format_.typeFlags & 1) == 0)
    return false;
  const int character = context_->convertVKCodeToUnicode(static_cast<int>(vk));
  if (character == 0)
    return false;
  VLT_LOG_PRIVATE(1, "ToUnicode buff[0]=%x", character);
  sendCharacter(down, static_cast<uint16_t>(character));
  return true;
}

void KeyboardSource::press(uint32_t vk, uint32_t scan) {
  // Packs both codes under the scan code. For example vk 65 and scan 30 give (65 << 16) | 30 =
  // 4259870, and release recovers 65 by shifting right 16.
  pressed_[scan] = (vk << 16) | scan;
  sendKey(true, scan, vk);
}

void KeyboardSource::release(uint32_t scan) {
  const uint32_t packed = pressed_.at(scan);
  pressed_.erase(scan);
  sendKey(false, scan, packed >> 16);
}

void KeyboardSource::sendKey(bool down, uint32_t scanCode, uint32_t vkCode) {
  VLT_LOG_PRIVATE(1, "down: %d, scanCode: %d, vkCode: %d", down ? 1 : 0, scanCode, vkCode);
  const uint8_t type = down ? 0 : 1;
  // A non-zero scan code is sent alone; with scan code 0 the virtual-key code is sent instead.
  // Type 0 is down and 1 is up.
  if (scanCode != 0) {
    send(boost::make_shared<IInputMediaBufferKeyboard>(static_cast<uint8_t>(scanCode), type,
                                                       kNoExtra, true));
  } else {
    send(boost::make_shared<IInputMediaBufferKeyboard>(0, type, vkCode, true));
  }
}

void KeyboardSource::sendCharacter(bool down, uint16_t character) {
  send(boost::make_shared<IInputMediaBufferKeyboard>(0, down ? 0 : 1, character, false));
}

void KeyboardSource::send(const boost::shared_ptr<IMediaBuffer>& buffer) {
  boost::shared_ptr<IMediaElement> target;
  {
    std::lock_guard<std::mutex> lock(targetMutex_);
    // The target is copied under the lock and called outside it, so onFrame may call
    // registerTarget without deadlocking on the non-recursive mutex.
    target = target_;
  }
  target->onFrame(buffer);
}

}  // namespace veltramonic
