#pragma once

// What the host's input surface (the area that stands for the phone's screen) reports and does
// for the library. The host implements it (a director); the library listens to its signals and
// calls its operations. Every operation is pure: a host that does not implement one gets an
// exception naming it.

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <string>

namespace veltramonic {

class IInputContext {
 public:
  struct Point {
    int32_t x;
    int32_t y;
  };

  struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
  };

  enum eMouseButton {
    MOUSE_BUTTON_LEFT = 0,
    MOUSE_BUTTON_RIGHT = 1,
    MOUSE_BUTTON_MIDDLE = 2,
  };

  // Values above POINTER_TYPE_PEN are not processed by the sources.
  enum ePointerType {
    POINTER_TYPE_TOUCH = 0,
    POINTER_TYPE_PEN = 1,
    POINTER_TYPE_OTHER = 2,
  };

  // Indices for mapVK and mapScan.
  enum NamedKey {
    NAMED_KEY_SPACE = 0,
    NAMED_KEY_CTRL = 1,
    NAMED_KEY_WINDOWS = 2,
  };

  static const int DEFAULT_MOUSE_SPEED = 10;

  virtual ~IInputContext();
  // The character a virtual-key code types, 0 when it types none.
  virtual int convertVKCodeToUnicode(int vkCode) = 0;
  virtual int mapVK(int namedKey) = 0;
  virtual int mapScan(int namedKey) = 0;
  virtual void lockSystemMouse() = 0;
  // Releases the cursor and places it at (x, y) unless a coordinate is -1.
  virtual void unlockSystemMouse(int x = -1, int y = -1) = 0;
  virtual int getSystemMouseSpeed() = 0;
  virtual bool screenToInputSurface(Point& point) = 0;
  virtual bool inputSurfaceToScreen(Point& point) = 0;
  virtual bool getInputSurfaceRectWithinScreen(Rect& rect) = 0;
  virtual void setCaptureMouseExclusively() = 0;
  virtual void releaseCaptureMouseExclusively() = 0;

  // Virtual-key code, scan code.
  boost::signals2::signal<void(int, int)> onKeyDown;
  boost::signals2::signal<void(int, int)> onKeyUp;
  boost::signals2::signal<void(eMouseButton, int32_t, int32_t)> onMouseClickDown;
  boost::signals2::signal<void(eMouseButton, int32_t, int32_t)> onMouseClickUp;
  boost::signals2::signal<void(int, int)> onAbsoluteMouseMove;
  // The wheel amount: at least 1 turns one way, below 1 the other.
  boost::signals2::signal<void(int)> onRelativeMouseWheel;
  boost::signals2::signal<void(int, int)> onRelativeMouseMove;
  // Pointer type, pointer id, x, y, flag.
  boost::signals2::signal<void(ePointerType, uint32_t, int32_t, int32_t, bool)> onPointerDown;
  boost::signals2::signal<void(ePointerType, uint32_t, int32_t, int32_t, bool)> onPointerUp;
  boost::signals2::signal<void(ePointerType, uint32_t, int32_t, int32_t, bool)> onPointerUpdate;
  boost::signals2::signal<void()> onInputSurfaceLostFocus;
  boost::signals2::signal<void()> onInputSurfaceDestroyed;
  // Width, height, scale, inset.
  boost::signals2::signal<void(int, int, double, int)> onLogicalDimensionsChanged;
  boost::signals2::signal<void(int)> onRotationChanged;
  boost::signals2::signal<void(std::wstring)> onTextComposed;
};

// Whether the host's window is under the pointer and whether it has the keyboard focus.
class IWindowState {
 public:
  virtual ~IWindowState();
  // The spelling is the exported one.
  virtual bool getFocued() = 0;
  virtual bool getHovered() = 0;
};

// The phone-side cursor and view geometry, measured by the host. The placeholder does nothing.
class IRemoteMouseInfoProvider {
 public:
  class Dummy;

  virtual ~IRemoteMouseInfoProvider();
  virtual void start() = 0;
  virtual void stop() = 0;

  // The phone cursor's position.
  boost::signals2::signal<void(int, int)> onCursorMove;
  // The phone's view port: width, height, orientation angle.
  boost::signals2::signal<void(int32_t, int32_t, int32_t)> onCursorViewPortChanged;
  // Width, height, scale, inset.
  boost::signals2::signal<void(int, int, double, int)> onLogicalDimensionsChanged;
};

class IRemoteMouseInfoProvider::Dummy : public IRemoteMouseInfoProvider {
 public:
  void start() override {}
  void stop() override {}
};

}  // namespace veltramonic
