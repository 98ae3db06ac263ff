/*
 * Turns the host's mouse, touch and wheel calls into mouse or touch records for the target
 * element. Clicks and moves go through normalizeMouseCoordinates, which reads the context and
 * angle under the mutex, scales against the input surface to 0..65535 and rotates the result; an
 * unknown surface drops the event. A count of held left buttons decides when exclusive capture is
 * requested and released. send copies the target under the lock before calling it.
 */
#include "core/input/sources/absolute_mouse_source.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/context/input_context.h"
#include "core/input/input_media_buffers.h"
#include "core/input/media_element.h"
#include "core/input/sources/input_surface.h"

namespace veltramonic {

IMouseSource::~IMouseSource() = default;

namespace {

constexpr int32_t kAxisMax = 65535;
// Mouse record codes.
constexpr uint8_t kMove = 0;
constexpr uint8_t kLeftUp = 1;
constexpr uint8_t kLeftDown = 2;
constexpr uint8_t kWheelUp = 5;
constexpr uint8_t kWheelDown = 6;

}  // namespace

VLT_REGISTER_COMPONENT(IMouseSource, AbsoluteMouseSource, "absolute_mouse");

// Starting with a Dummy lets send call onFrame before any registerTarget without a null check.
AbsoluteMouseSource::AbsoluteMouseSource() : target_(boost::make_shared<IMediaElement::Dummy>()) {
  VLT_LOG(1, "");
}

void AbsoluteMouseSource::registerTarget(const boost::shared_ptr<IMediaElement>& target) {
  VLT_LOG(1, "target=0x%p", static_cast<void*>(target.get()));
  std::lock_guard<std::mutex> lock(mutex_);
  // A null target is swapped for a Dummy, so target_ is never null.
  target_ = target ? target : boost::make_shared<IMediaElement::Dummy>();
}

void AbsoluteMouseSource::start(const boost::shared_ptr<IInputContext>& context) {
  VLT_LOG(1, "context=0x%p", static_cast<void*>(context.get()));
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = context;
}

std::string AbsoluteMouseSource::getName() {
  return "AbsoluteMouseSource";
}

void AbsoluteMouseSource::setOrientationAngle(int32_t angle) {
  std::lock_guard<std::mutex> lock(mutex_);
  orientationAngle_ = angle;
}

void AbsoluteMouseSource::rmiMouseViewport(int32_t, int32_t, int32_t angle) {
  setOrientationAngle(angle);
}

void AbsoluteMouseSource::mouseMove(int32_t x, int32_t y, uint32_t touchId) {
  move(x, y, touchId);
}
void AbsoluteMouseSource::touchMove(int32_t x, int32_t y, uint32_t touchId) {
  move(x, y, touchId);
}
void AbsoluteMouseSource::mouseLButton(bool down, int32_t x, int32_t y, uint32_t touchId) {
  leftClick(down, x, y, touchId);
}
void AbsoluteMouseSource::touch(bool down, int32_t x, int32_t y, uint32_t touchId) {
  leftClick(down, x, y, touchId);
}

void AbsoluteMouseSource::leftClick(bool down, int32_t x, int32_t y, uint32_t touchId) {
  bool capture = false;
  bool release = false;
  boost::shared_ptr<IInputContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    context = context_;
    if (down) {
      // Capture is requested only on the first press (count 0 to 1); further presses only count
      // up.
      capture = pressed_++ == 0;
    } else if (pressed_ > 0) {
      // A release at count 0 is ignored, so the count never goes negative; capture is released
      // only when the count returns to 0.
      release = --pressed_ == 0;
    }
  }
  // The context is the host's: called without the lock, so that it may call back in.
  if (context && capture)
    context->setCaptureMouseExclusively();
  if (context && release)
    context->releaseCaptureMouseExclusively();

  const char* direction = down ? "down" : "up";
  VLT_LOG_PRIVATE(2, "Before normalizing: %s (%d, %d)", direction, x, y);
  auto position = normalizeMouseCoordinates(x, y);
  if (!position)
    return;
  VLT_LOG_PRIVATE(2, "After normalizing: %s (%d, %d)", direction, position->first,
                  position->second);
  // A non-zero touchId sends a touch record with the id cut to 8 bits and state 2 for down, 1 for
  // up; id 0 sends a mouse record with the left-button codes.
  if (touchId != 0) {
    send(boost::make_shared<IInputMediaBufferTouch>(static_cast<uint8_t>(touchId), position->first,
                                                    position->second, down ? 2 : 1));
  } else {
    send(boost::make_shared<IInputMediaBufferMouse>(position->first, position->second,
                                                    down ? kLeftDown : kLeftUp));
  }
}

void AbsoluteMouseSource::move(int32_t x, int32_t y, uint32_t touchId) {
  auto position = normalizeMouseCoordinates(x, y);
  if (!position)
    return;
  if (touchId != 0) {
    send(boost::make_shared<IInputMediaBufferTouch>(static_cast<uint8_t>(touchId), position->first,
                                                    position->second, 0));
  } else {
    send(boost::make_shared<IInputMediaBufferMouse>(position->first, position->second, kMove));
  }
}

void AbsoluteMouseSource::mouseWheel(bool up, int32_t amount) {
  // The wheel record puts the amount in the y field, with x 0, and the direction in the code.
  send(boost::make_shared<IInputMediaBufferMouse>(0, amount, up ? kWheelUp : kWheelDown));
}

std::optional<std::pair<int32_t, int32_t>> AbsoluteMouseSource::normalizeMouseCoordinates(
    int32_t x, int32_t y) {
  boost::shared_ptr<IInputContext> context;
  int32_t angle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    context = context_;
    angle = orientationAngle_;
  }
  const auto surface = inputSurfaceSize(context);
  if (!surface)
    return std::nullopt;
  const int64_t width = surface->width;
  const int64_t height = surface->height;
  // Positions outside the surface are clamped to its edges, and the scaling is done in 64 bits so
  // that x times 65535 cannot overflow.
  const int64_t cx = std::clamp<int64_t>(x, 0, width);
  const int64_t cy = std::clamp<int64_t>(y, 0, height);
  // For example, with a 1920-wide surface, x=960 gives 960*65535/1920 = 32767.
  const auto nx = static_cast<int32_t>(cx * kAxisMax / width);
  const auto ny = static_cast<int32_t>(cy * kAxisMax / height);
  switch (angle) {
    case 0:
      return std::make_pair(nx, ny);
    case 90:
      // At 90 degrees the axes swap: the top-right point (nx=65535, ny=0) becomes (65535, 65535).
      return std::make_pair(kAxisMax - ny, nx);
    case 180:
      return std::make_pair(kAxisMax - nx, kAxisMax - ny);
    case 270:
      return std::make_pair(ny, kAxisMax - nx);
    default:
      ::tarnwell_log_fmt(4, VLT_LOG_TAG,
                         "%s: Cannot get orientation angle. Was RMI connection established",
                         VLT_FUNCTION_NAME());
      // Any other angle returns the clamped surface coordinates without scaling them.
      return std::make_pair(static_cast<int32_t>(cx), static_cast<int32_t>(cy));
  }
}

void AbsoluteMouseSource::send(const boost::shared_ptr<IMediaBuffer>& buffer) {
  boost::shared_ptr<IMediaElement> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
  }
  // The local shared copy keeps the target alive through the call even if registerTarget replaces
  // it meanwhile.
  target->onFrame(buffer);
}

}  // namespace veltramonic
