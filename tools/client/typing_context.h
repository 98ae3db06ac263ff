#pragma once

// The client's input context: no input surface and no mouse, only a keyboard that types text.
// Characters map to the keys of a US layout (scan code set 1 and Windows virtual-key codes),
// Shift held for capitals and the upper symbols; other characters cannot be typed.

#include <optional>
#include <string>

#include "core/input/context/input_context.h"

namespace veltramonic::client {

struct KeyStroke {
  int vk;
  int scan;
  bool shift;
};

// The key that types `c` on a US layout; nothing for a character it has no key for.
std::optional<KeyStroke> usKeyStroke(char c);
// The first character of `text` that usKeyStroke cannot type, if any.
std::optional<char> firstUntypable(const std::string& text);

class TypingContext : public IInputContext {
 public:
  // Raises the key signals of `text`, key by key (each pressed and released).
  void type(const std::string& text);

  // 0: keys travel as keys, never as characters composed on this side.
  int convertVKCodeToUnicode(int) override { return 0; }
  int mapVK(int namedKey) override;
  int mapScan(int namedKey) override;
  void lockSystemMouse() override {}
  void unlockSystemMouse(int, int) override {}
  int getSystemMouseSpeed() override { return DEFAULT_MOUSE_SPEED; }
  bool screenToInputSurface(Point&) override { return false; }
  bool inputSurfaceToScreen(Point&) override { return false; }
  bool getInputSurfaceRectWithinScreen(Rect&) override { return false; }
  void setCaptureMouseExclusively() override {}
  void releaseCaptureMouseExclusively() override {}
};

}  // namespace veltramonic::client
