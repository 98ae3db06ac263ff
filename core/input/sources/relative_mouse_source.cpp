/*
 * Drives a phone's cursor with relative mouse deltas. The cursor is parked in a corner and is
 * brought to the PC pointer's mapped position only for a click, touch or wheel burst. Every event
 * is posted to the scheduler, so the source's state is read and written by its jobs; target_,
 * provider_ and connections_ are shared with other threads under mutex_. A small state machine
 * gates the events: start enters Start, the first valid rmiLogicalDimensions enters Ready, and
 * stop or a failed rmiServerStarted enters Fini. Each sent delta also moves the tracked position
 * cx_, cy_, which later moves are measured from.
 */
#include "core/input/sources/relative_mouse_source.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/context/input_context.h"
#include "core/input/input_media_buffers.h"
#include "core/input/media_element.h"
#include "core/input/mouse_reverser.h"
#include "core/input/sources/input_surface.h"

namespace veltramonic {

VLT_REGISTER_COMPONENT(IMouseSource, RelativeMouseSource, "RelativeMouseSource");

namespace {

// When both raw deltas equal this, rawMove shows the phone cursor instead of moving it.
constexpr int32_t kNudge = 999;
// The parking delta, which doMouseMoveHide sends on both axes.
constexpr int32_t kParkDelta = 32767;
// The longest step, in logical pixels, of one curve-mode move.
constexpr double kCurveStep = 420.0;

const char* stateName(RelativeMouseSource::State state) {
  switch (state) {
    case RelativeMouseSource::State::kIdle:
      return "RelativeMouseStateIdle";
    case RelativeMouseSource::State::kStart:
      return "RelativeMouseStateStart";
    case RelativeMouseSource::State::kReady:
      return "RelativeMouseStateReady";
    case RelativeMouseSource::State::kFini:
      return "RelativeMouseStateFini";
  }
  return "?";
}

// Rounds 2.5 to 3 and 2.4 to 2; for negatives it truncates after adding a half, so -1.2 gives 0
// and -1.6 gives -1.
int32_t truncHalfUp(double value) {
  return static_cast<int32_t>(std::trunc(value + 0.5));
}

}  // namespace

RelativeMouseSource::RelativeMouseSource(const KVStore& configuration,
                                         boost::shared_ptr<IMouseReverser> reverser,
                                         std::shared_ptr<RelativeMouseScheduler> scheduler)
    : configuration_(configuration),
      reverser_(reverser ? std::move(reverser) : boost::make_shared<IMouseReverser::Dummy>()),
      scheduler_(scheduler ? std::move(scheduler)
                           : std::make_shared<WorkerRelativeMouseScheduler>()),
      target_(boost::make_shared<IMediaElement::Dummy>()) {}

// Disconnects the host signals first so they stop posting events, then lets the scheduler finish
// the queued jobs.
RelativeMouseSource::~RelativeMouseSource() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.clear();
  }
  scheduler_->shutdown();
}

std::string RelativeMouseSource::getName() {
  return "RelativeMouseSource";
}

void RelativeMouseSource::registerTarget(const boost::shared_ptr<IMediaElement>& target) {
  VLT_LOG(1, "target=0x%p", static_cast<void*>(target.get()));
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target ? target : boost::make_shared<IMediaElement::Dummy>();
}

void RelativeMouseSource::setRemoteMouseInfoProvider(
    boost::shared_ptr<IRemoteMouseInfoProvider> provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  provider_ = std::move(provider);
}

void RelativeMouseSource::setCurveMode(bool on) {
  scheduler_->post([this, on] { curveMode_ = on; });
}

// The state is checked when the job runs, not when it is posted, so an event queued behind the job
// that enters Ready is handled.
void RelativeMouseSource::post(const char* event, std::function<void()> job) {
  scheduler_->post([this, event, job = std::move(job)] {
    if (state_ != State::kReady) {
      notProcessed(event);
      return;
    }
    job();
  });
}

void RelativeMouseSource::notProcessed(const char* event) {
  VLT_LOG(1, "Event %s not processed in %s", event, stateName(state_));
}

// ---- Lifecycle ---------------------------------------------------------------------------------

void RelativeMouseSource::start(const boost::shared_ptr<IInputContext>& context) {
  if (!context)
    return;
  // Read on the caller's thread. context_ and speed_ are set only inside the job below, together
  // with the Start transition.
  const int speed = context->getSystemMouseSpeed();
  VLT_LOG(1, "mouse speed=%d", speed);
  boost::shared_ptr<IRemoteMouseInfoProvider> provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back(context->onLogicalDimensionsChanged.connect(
        [this](int width, int height, double scale, int inset) {
          // Logical dimension changes are posted here; the other handlers call methods that post
          // for themselves.
          scheduler_->post([=] { onLogicalDimensionsChanged(width, height, scale, inset); });
        }));
    connections_.emplace_back(
        context->onRotationChanged.connect([this](int rotation) { rotationChanged(rotation); }));
    provider = provider_;
    if (provider) {
      connections_.emplace_back(
          provider->onCursorMove.connect([this](int x, int y) { rmiMousePosition(x, y); }));
      connections_.emplace_back(provider->onCursorViewPortChanged.connect(
          [this](int32_t width, int32_t height, int32_t angle) {
            rmiMouseViewport(width, height, angle);
          }));
      connections_.emplace_back(provider->onLogicalDimensionsChanged.connect(
          [this](int width, int height, double, int) { rmiLogicalDimensions(width, height); }));
    }
  }
  scheduler_->post([this, context, speed] {
    context_ = context;
    speed_ = speed;
    enter(State::kStart);
  });
  // The host's provider is called without the lock: it may report at once.
  if (provider)
    provider->start();
}

void RelativeMouseSource::stop() {
  boost::shared_ptr<IRemoteMouseInfoProvider> provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.clear();
    provider = provider_;
  }
  if (provider)
    provider->stop();
  // Entering Fini unlocks the PC mouse if a press left it locked; the check keeps doFini from
  // running twice.
  scheduler_->post([this] {
    if (state_ != State::kFini)
      enter(State::kFini);
  });
}

// Leaving Ready cancels a pending wheel timer before the new state's entry action runs. Start
// resets the position and reads the configuration, Ready parks the cursor, and Fini unlocks the
// mouse.
void RelativeMouseSource::enter(State next) {
  exitState();
  state_ = next;
  switch (next) {
    case State::kStart:
      doInit();
      break;
    case State::kReady:
      doMouseMoveHide();
      break;
    case State::kFini:
      doFini();
      break;
    case State::kIdle:
      break;
  }
}

void RelativeMouseSource::exitState() {
  if (state_ == State::kReady)
    cancelPendingTimer();
}

void RelativeMouseSource::doInit() {
  cx_ = cy_ = 0;
  leftHeld_ = false;
  locked_ = false;
  KVStore settings(configuration_);
  const std::string hint = settings.getStringAt("hint", "");
  const bool apple = settings.getBoolAt("apple", false);
  VLT_LOG(1, "hint=%s, apple=%d", hint.c_str(), apple ? 1 : 0);
  // An "apple" phone gets a 100 ms pause before each press and a raw-move factor of 1.2; any other
  // phone gets no pause and a factor of 0.16667.
  pressDelay_ = std::chrono::milliseconds(apple ? 100 : 0);
  factor_ = apple ? 1.2 : 0.16667;
}

void RelativeMouseSource::doFini() {
  VLT_LOG(1, "");
  if (locked_)
    doMouseUnlock();
}

// ---- Events --------------------------------------------------------------------------------

void RelativeMouseSource::rmiServerStarted(const boost::system::error_code& error) {
  scheduler_->post([this, error] {
    if (state_ != State::kStart)
      return notProcessed("rmiServerStarted");
    // Only a failed start changes the state; success waits for the logical dimensions.
    if (error) {
      VLT_LOG(4, "ec=%d", error.value());
      startError_ = error;
      enter(State::kFini);
    }
  });
}

void RelativeMouseSource::rmiLogicalDimensions(int32_t width, int32_t height) {
  scheduler_->post([this, width, height] {
    VLT_LOG(1, "%d,%d", width, height);
    // Non-positive sizes are ignored. In Start the first valid size enters Ready; in Ready a new
    // size parks the cursor again at the new corner.
    if (width < 1 || height < 1)
      return;
    if (state_ == State::kStart) {
      logicalWidth_ = width;
      logicalHeight_ = height;
      enter(State::kReady);
    } else if (state_ == State::kReady) {
      logicalWidth_ = width;
      logicalHeight_ = height;
      doMouseMoveHide();
    } else {
      notProcessed("rmiLogicalDimensions");
    }
  });
}

void RelativeMouseSource::onLogicalDimensionsChanged(int width, int height, double scale,
                                                     int inset) {
  // Only the inset is kept, and doMouseMoveHide adds it to the parked y.
  inset_ = inset;
  VLT_LOG(1, "new dimensions %dx%d, scale=%lf, inset=%d, logical %dx%d", width, height, scale,
          inset, logicalWidth_, logicalHeight_);
}

// The rotation is kept in any state; Ready parks the cursor again for it.
void RelativeMouseSource::rotationChanged(int32_t rotation) {
  scheduler_->post([this, rotation] {
    VLT_LOG(1, "new rotation=%d", rotation);
    rotation_ = rotation;
    // A change to rotation 0 is stored but does not park the cursor again.
    if (state_ == State::kReady && rotation != 0)
      doMouseMoveHide();
  });
}

void RelativeMouseSource::killFocus() {
  post("killFocus", [this] {
    // A left button still held when focus is lost is released at the tracked position, which also
    // unlocks and parks.
    if (leftHeld_)
      doClick(false, false, cx_, cy_, false);
  });
}

// Ready ignores pointer moves (the phone cursor stays parked); it keeps the position for the
// next wheel burst.
void RelativeMouseSource::mouseMove(int32_t x, int32_t y, uint32_t) {
  scheduler_->post([this, x, y] {
    pointerX_ = x;
    pointerY_ = y;
  });
}

void RelativeMouseSource::mouseLButton(bool down, int32_t x, int32_t y, uint32_t) {
  post("mouseLButton", [=] { doClick(false, down, x, y, false); });
}

void RelativeMouseSource::touch(bool down, int32_t x, int32_t y, uint32_t) {
  post("touch", [=] { doClick(true, down, x, y, false); });
}

void RelativeMouseSource::mouseRButton(bool down) {
  post("mouseRButton", [=] { doSendMouseRButton(down); });
}

void RelativeMouseSource::touchMove(int32_t x, int32_t y, uint32_t) {
  post("touchMove", [=] {
    pointerX_ = x;
    pointerY_ = y;
    // toPhone gives nothing when the input surface size is unknown, and the move is then skipped.
    if (auto phone = toPhone(x, y))
      doMouseMove(phone->first, phone->second);
  });
}

void RelativeMouseSource::rawMove(int32_t dx, int32_t dy) {
  post("rawMove", [=] {
    if (dx == kNudge && dy == kNudge) {
      // Shows the phone cursor without moving it.
      doSendMouseDeltaAfterRotation(-1, 0);
      doSendMouseDeltaAfterRotation(1, 0);
      return;
    }
    doRawMove(dx, dy);
  });
}

void RelativeMouseSource::mouseWheel(bool up, int32_t amount) {
  post("mouseWheel", [=] { doWheel(up, amount); });
}

void RelativeMouseSource::rmiMousePosition(int32_t x, int32_t y) {
  // The arrival time is taken before posting, so time spent in the queue does not count against
  // the resync window.
  const int64_t arrived = scheduler_->now();
  post("rmiMousePosition", [=] {
    if (x < 0 || y < 0)
      return;
    // A report this close to a sent delta may describe the cursor before that delta.
    if (arrived - lastSend_ < std::chrono::nanoseconds(kResyncWindow).count())
      return;
    if (!viewport_ || viewport_->first < 1 || viewport_->second < 1) {
      VLT_LOG(1, "no RMI viewport info available");
      return;
    }
    // Scales viewport coordinates to logical ones in 64 bits. For example x 540 in a 1080-wide
    // viewport with logical width 360 gives 180.
    cx_ = static_cast<int32_t>(int64_t(x) * logicalWidth_ / viewport_->first);
    cy_ = static_cast<int32_t>(int64_t(y) * logicalHeight_ / viewport_->second);
    VLT_LOG_PRIVATE(0, "RMI relative mouse detected: (%d, %d)", cx_, cy_);
  });
}

void RelativeMouseSource::rmiMouseViewport(int32_t width, int32_t height, int32_t) {
  scheduler_->post([=] { viewport_ = std::make_pair(width, height); });
}

// ---- Actions -------------------------------------------------------------------------------

void RelativeMouseSource::cancelPendingTimer() {
  if (!pendingTimer_)
    return;
  // A false return means the timer already fired or was cancelled; either way the id is dropped.
  if (!scheduler_->cancelTimer(*pendingTimer_)) {
    ::tarnwell_log_fmt(1, VLT_LOG_TAG, "%s: error timer not found in pending timers",
                       VLT_FUNCTION_NAME());
  }
  pendingTimer_.reset();
}

void RelativeMouseSource::doMouseMoveHide() {
  VLT_LOG(1, "");
  if (leftHeld_) {
    doSendMouseLButton(false);
    leftHeld_ = false;
  }
  // The tracked position is then set to the last logical pixel, plus the inset on y, rather than
  // summed from the delta. The delay holds the worker while the phone settles.
  doSendMouseDeltaAfterRotation(kParkDelta, kParkDelta);
  cx_ = logicalWidth_ - 1;
  cy_ = logicalHeight_ - 1 + inset_;
  scheduler_->delay(kParkSettle);
}

std::optional<std::pair<int32_t, int32_t>> RelativeMouseSource::toPhone(int32_t x, int32_t y) {
  // Clamps the pointer to the surface and scales it to logical pixels with half-up rounding. With
  // surface 1000x500 and logical 400x800, pointer (252, 100) gives 100.8, rounded to 101, and 160.
  const auto surface = inputSurfaceSize(context_);
  if (!surface)
    return std::nullopt;
  const int64_t w = surface->width;
  const int64_t h = surface->height;
  const double cx = static_cast<double>(std::clamp<int64_t>(x, 0, w));
  const double cy = static_cast<double>(std::clamp<int64_t>(y, 0, h));
  return std::make_pair(truncHalfUp(logicalWidth_ * cx / double(w)),
                        truncHalfUp(logicalHeight_ * cy / double(h)));
}

void RelativeMouseSource::doClick(bool touch, bool down, int32_t x, int32_t y, bool reconnect) {
  VLT_LOG_PRIVATE(1, "touch=%d, down=%d, x=%d, y=%d, reconnect=%d", touch ? 1 : 0, down ? 1 : 0, x,
                  y, reconnect ? 1 : 0);
  cancelPendingTimer();
  // A mouse-button release keeps the tracked position, so the cursor is not moved before the
  // release; touches and presses go to the mapped pointer.
  std::pair<int32_t, int32_t> target{cx_, cy_};
  if (touch || down) {
    auto phone = toPhone(x, y);
    if (!phone)
      return;
    target = *phone;
  }
  if (reconnect)
    doMouseMoveHide();
  doMouseMove(target.first, target.second);
  // A press waits pressDelay_, holds the button and locks the PC mouse so raw moves drag. A
  // release unlocks first, so the screen position comes from the cursor before parking.
  if (down) {
    scheduler_->delay(pressDelay_);
    VLT_LOG_PRIVATE(0, "left down");
    leftHeld_ = true;
    doSendMouseLButton(true);
    doMouseLock();
  } else {
    VLT_LOG_PRIVATE(0, "left up");
    doMouseUnlock();
    doSendMouseLButton(false);
    leftHeld_ = false;
    doMouseMoveHide();
  }
}

void RelativeMouseSource::doMouseMove(int32_t x, int32_t y) {
  if (x == cx_ && y == cy_)
    return;
  if (curveMode_) {
    doCurveMove(x, y);
    return;
  }
  // Linear mode sends the whole difference at once, after the reverser adjusts it.
  int32_t dx = x - cx_;
  int32_t dy = y - cy_;
  reverser_->reverse(dx, dy);
  doSendMouseDeltaAfterRotation(dx, dy);
}

void RelativeMouseSource::doCurveMove(int32_t x, int32_t y) {
  // Each pass moves at most kCurveStep along the line to the target and sends a delta of size s
  // rather than the step's length. From (0,0) to (300,400), d 500 gives a step to (252,336), s =
  // (420+165)/6.5 = 90 and delta (54,72). The remaining 80 gives s ≈ 34.9 and delta (21,28).
  for (;;) {
    const double ex = double(x) - cx_;
    const double ey = double(y) - cy_;
    const double d = std::hypot(ex, ey);
    if (d == 0)
      return;
    int32_t stepX = x;
    int32_t stepY = y;
    double length = d;
    if (d > kCurveStep) {
      stepX = cx_ + truncHalfUp(ex * kCurveStep / d);
      stepY = cy_ + truncHalfUp(ey * kCurveStep / d);
      length = kCurveStep;
    }
    // The two branches meet at length 160, where both give 50.
    const double s =
        length <= 160 ? (std::sqrt(1 + 6 * length) - 1) * 1.66666667 : (length + 165) / 6.5;
    const double sx = double(stepX) - cx_;
    const double sy = double(stepY) - cy_;
    const double sd = std::hypot(sx, sy);
    const int32_t dx = static_cast<int32_t>(std::copysign(truncHalfUp(std::fabs(sx) * s / sd), sx));
    const int32_t dy = static_cast<int32_t>(std::copysign(truncHalfUp(std::fabs(sy) * s / sd), sy));
    doSendMouseDeltaAfterRotation(dx, dy);
    // The tracked position becomes the step's end, replacing what doSendMouseDeltaAfterRotation
    // added for the scaled delta.
    cx_ = stepX;
    cy_ = stepY;
    if (stepX == x && stepY == y)
      return;
  }
}

void RelativeMouseSource::doRawMove(int32_t dx, int32_t dy) {
  // Raw moves count only while a press holds the PC mouse locked.
  if (!locked_)
    return;
  cancelPendingTimer();
  VLT_LOG_PRIVATE(1, "dx=%d, dy=%d", dx, dy);
  // Linear mode truncates d·speed·factor, so d 10, speed 10 and factor 0.16667 give 16; curve mode
  // takes a signed sqrt(|d·speed|·factor), which gives 4 for the same values.
  auto scale = [this](int32_t d) -> int32_t {
    if (curveMode_) {
      const double magnitude = std::sqrt(std::fabs(double(d) * speed_) * factor_);
      return static_cast<int32_t>(d < 0 ? -magnitude : magnitude);
    }
    return static_cast<int32_t>(double(d) * speed_ * factor_);
  };
  doSendMouseDeltaAfterRotation(scale(dx), scale(dy));
}

void RelativeMouseSource::doWheel(bool up, int32_t amount) {
  if (!pendingTimer_) {
    // The start of a burst: the phone cursor goes where the PC pointer is.
    if (auto phone = toPhone(pointerX_, pointerY_))
      doMouseMove(phone->first, phone->second);
  }
  cancelPendingTimer();
  doSendMouseWheel(up, amount);
  // Each wheel event restarts the timer, so the cursor is parked again only kWheelBurstEnd after
  // the last one. The callback clears pendingTimer_ first because the id has already left the
  // scheduler's pending set.
  pendingTimer_ = scheduler_->startTimer(kWheelBurstEnd, [this] {
    pendingTimer_.reset();
    if (state_ == State::kReady)
      doMouseMoveHide();
  });
}

void RelativeMouseSource::doMouseLock() {
  VLT_LOG(1, "");
  // Without a valid logical size or a context the mouse stays unlocked, and raw moves are then
  // ignored.
  if (logicalWidth_ < 1 || logicalHeight_ < 1 || !context_)
    return;
  context_->lockSystemMouse();
  locked_ = true;
}

void RelativeMouseSource::doMouseUnlock() {
  IInputContext::Rect rect{0, 0, 0, 0};
  int32_t sx = -1, sy = -1;
  if (context_ && context_->getInputSurfaceRectWithinScreen(rect) && logicalWidth_ > 0 &&
      logicalHeight_ > 0) {
    // Maps the tracked position into the surface's screen rectangle. For example left 100, right
    // 500, logical width 400 and cx_ 200 give 300; (-1, -1) is passed when the position is
    // unknown.
    sx = rect.left + static_cast<int32_t>(int64_t(cx_) * (rect.right - rect.left) / logicalWidth_);
    sy = rect.top + static_cast<int32_t>(int64_t(cy_) * (rect.bottom - rect.top) / logicalHeight_);
  }
  VLT_LOG_PRIVATE(1, "current pos=(%d,%d), screen pos=(%d,%d)", cx_, cy_, sx, sy);
  locked_ = false;
  if (context_)
    context_->unlockSystemMouse(sx, sy);
}

void RelativeMouseSource::doSendMouseDeltaAfterRotation(int32_t dx, int32_t dy) {
  // A zero delta sends nothing and leaves lastSend_ as it was.
  if (dx == 0 && dy == 0)
    return;
  int32_t rx = dx, ry = dy;
  // Rotations 2, 3 and 4 turn the delta by a quarter, a half and three quarters; any other value,
  // 0 and 1 included, sends it unchanged.
  switch (rotation_) {
    case 2:
      rx = dy;
      ry = -dx;
      break;
    case 3:
      rx = -dx;
      ry = -dy;
      break;
    case 4:
      rx = -dy;
      ry = dx;
      break;
    default:
      break;
  }
  VLT_LOG_PRIVATE(0, "move dx=%d, dy=%d", rx, ry);
  send(boost::make_shared<IInputMediaBufferMouse>(rx, ry, 0, true));
  // lastSend_ feeds the resync window in rmiMousePosition. The tracked position advances by the
  // unrotated delta, as adjusted by the reverser.
  lastSend_ = scheduler_->now();
  int32_t ax = dx, ay = dy;
  reverser_->apply(ax, ay, lastSend_);
  cx_ += ax;
  cy_ += ay;
}

void RelativeMouseSource::doSendMouseLButton(bool down) {
  send(boost::make_shared<IInputMediaBufferMouse>(0, 0, down ? 2 : 1));
}

void RelativeMouseSource::doSendMouseRButton(bool down) {
  send(boost::make_shared<IInputMediaBufferMouse>(0, 0, down ? 4 : 3));
}

void RelativeMouseSource::doSendMouseWheel(bool down, int32_t z) {
  VLT_LOG(1, "down=%d, z=%d", down ? 1 : 0, z);
  send(boost::make_shared<IInputMediaBufferMouse>(0, z, down ? 5 : 6));
}

void RelativeMouseSource::send(const boost::shared_ptr<IMediaBuffer>& buffer) {
  boost::shared_ptr<IMediaElement> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and called outside it, so onFrame may call back into registerTarget.
    target = target_;
  }
  target->onFrame(buffer);
}

}  // namespace veltramonic
