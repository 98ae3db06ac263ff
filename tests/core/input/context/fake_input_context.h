#pragma once

// An input context for tests: a surface of a given size at a given screen offset, a mouse speed,
// and counters of the system actions asked of it.

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/input/context/input_context.h"

namespace veltramonic {
namespace testing {

class FakeInputContext : public IInputContext {
 public:
  int convertVKCodeToUnicode(int vkCode) override {
    auto found = characters.find(vkCode);
    return found == characters.end() ? 0 : found->second;
  }
  int mapVK(int namedKey) override { return namedVK.at(namedKey); }
  int mapScan(int namedKey) override { return namedScan.at(namedKey); }
  void lockSystemMouse() override { ++locks; }
  void unlockSystemMouse(int x, int y) override {
    std::lock_guard<std::mutex> lock(mutex);
    unlocks.push_back({x, y});
  }
  int getSystemMouseSpeed() override { return mouseSpeed; }
  bool screenToInputSurface(Point& point) override {
    if (!convertible)
      return false;
    point.x -= surface.left;
    point.y -= surface.top;
    return true;
  }
  bool inputSurfaceToScreen(Point& point) override {
    point.x += surface.left;
    point.y += surface.top;
    return true;
  }
  bool getInputSurfaceRectWithinScreen(Rect& rect) override {
    rect = surface;
    return true;
  }
  void setCaptureMouseExclusively() override { ++captures; }
  void releaseCaptureMouseExclusively() override { ++releases; }

  // Space 0x20/0x39, Ctrl 0x11/0x1D, Windows 0x5B/0x5B (virtual-key code / scan code).
  std::map<int, int> namedVK{
      {NAMED_KEY_SPACE, 0x20}, {NAMED_KEY_CTRL, 0x11}, {NAMED_KEY_WINDOWS, 0x5B}};
  std::map<int, int> namedScan{
      {NAMED_KEY_SPACE, 0x39}, {NAMED_KEY_CTRL, 0x1D}, {NAMED_KEY_WINDOWS, 0x5B}};
  std::map<int, int> characters;
  Rect surface{100, 50, 1100, 650};
  int mouseSpeed = DEFAULT_MOUSE_SPEED;
  bool convertible = true;
  std::atomic<int> locks{0};
  std::atomic<int> captures{0};
  std::atomic<int> releases{0};
  std::mutex mutex;
  std::vector<Point> unlocks;
};

}  // namespace testing
}  // namespace veltramonic
