#pragma once

// A mouse source turns the pointer activity of an input context into mouse or touch event
// buffers for its target. GenericInputSource chooses and drives one.

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

namespace veltramonic {

class IInputContext;
class IMediaElement;

class IMouseSource {
 public:
  virtual void registerTarget(const boost::shared_ptr<IMediaElement>& target) = 0;
  virtual void start(const boost::shared_ptr<IInputContext>& context) = 0;
  virtual void stop() = 0;
  virtual bool shouldUseClientCoords() { return true; }
  virtual void killFocus() {}
  virtual void mouseMove(int32_t x, int32_t y, uint32_t touchId) = 0;
  virtual void mouseLButton(bool down, int32_t x, int32_t y, uint32_t touchId) = 0;
  virtual void mouseRButton(bool /*down*/) {}
  virtual void touchMove(int32_t x, int32_t y, uint32_t touchId) = 0;
  virtual void touch(bool down, int32_t x, int32_t y, uint32_t touchId) = 0;
  virtual void rawMove(int32_t /*dx*/, int32_t /*dy*/) {}
  // `up` chooses the direction; `amount` is the wheel amount.
  virtual void mouseWheel(bool up, int32_t amount) = 0;
  virtual ~IMouseSource();
  virtual void rmiServerStarted(const boost::system::error_code& /*error*/) {}
  virtual void rmiMousePosition(int32_t /*x*/, int32_t /*y*/) {}
  // The phone's view port: width, height and orientation angle in degrees.
  virtual void rmiMouseViewport(int32_t /*width*/, int32_t /*height*/, int32_t /*angle*/) {}
  virtual void rmiLogicalDimensions(int32_t /*width*/, int32_t /*height*/) {}
  virtual void rotationChanged(int32_t /*rotation*/) {}
  virtual std::string getName() = 0;
};

}  // namespace veltramonic
