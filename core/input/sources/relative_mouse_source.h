#pragma once

// The mouse source for a phone that accepts only a relative mouse. The phone accelerates what
// it is sent, so this source keeps an estimate of the phone cursor, parks the cursor in the far
// corner while it is not needed, and computes the deltas that bring it where the PC pointer
// clicks (through the mouse reverser, or the closed-form curve in curve mode). Its state machine
// (Start, Ready, Fini) runs every event as a job of its scheduler, one at a time; records leave
// from there, and no lock is held while the context or the target is called.

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/kv_store.h"
#include "core/input/sources/mouse_source.h"
#include "core/input/sources/relative_mouse_scheduler.h"

namespace veltramonic {

class IMediaBuffer;
class IMouseReverser;
class IRemoteMouseInfoProvider;

class RelativeMouseSource : public IMouseSource {
 public:
  enum class State { kIdle, kStart, kReady, kFini };

  // The wheel burst ends a second after its last wheel event.
  static constexpr std::chrono::milliseconds kWheelBurstEnd{1000};
  // The phone settles this long after the cursor is parked.
  static constexpr std::chrono::milliseconds kParkSettle{100};
  // An RMI position report younger than this after a sent delta may predate that delta.
  static constexpr std::chrono::milliseconds kResyncWindow{201};

  // Reads "hint" and "apple"; without a scheduler, the worker thread; without a reverser, one
  // that leaves deltas unchanged.
  explicit RelativeMouseSource(const KVStore& configuration = KVStore(),
                               boost::shared_ptr<IMouseReverser> reverser = nullptr,
                               std::shared_ptr<RelativeMouseScheduler> scheduler = nullptr);
  ~RelativeMouseSource() override;

  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
  void start(const boost::shared_ptr<IInputContext>& context) override;
  void stop() override;
  bool shouldUseClientCoords() override { return false; }
  void killFocus() override;
  void mouseMove(int32_t x, int32_t y, uint32_t touchId) override;
  void mouseLButton(bool down, int32_t x, int32_t y, uint32_t touchId) override;
  void mouseRButton(bool down) override;
  void touchMove(int32_t x, int32_t y, uint32_t touchId) override;
  void touch(bool down, int32_t x, int32_t y, uint32_t touchId) override;
  void rawMove(int32_t dx, int32_t dy) override;
  void mouseWheel(bool up, int32_t amount) override;
  void rmiServerStarted(const boost::system::error_code& error) override;
  void rmiMousePosition(int32_t x, int32_t y) override;
  void rmiMouseViewport(int32_t width, int32_t height, int32_t angle) override;
  void rmiLogicalDimensions(int32_t width, int32_t height) override;
  void rotationChanged(int32_t rotation) override;
  std::string getName() override;

  // The phone-side cursor and view reports: connected and started by start, stopped by stop.
  void setRemoteMouseInfoProvider(boost::shared_ptr<IRemoteMouseInfoProvider> provider);
  // The closed-form curve instead of the reverser; off when the source is made.
  void setCurveMode(bool on);
  // Read on the scheduler's thread (tests).
  State state() const { return state_; }
  std::pair<int32_t, int32_t> estimate() const { return {cx_, cy_}; }

 private:
  void post(const char* event, std::function<void()> job);
  void notProcessed(const char* event);
  void enter(State next);
  void exitState();

  void doInit();
  void doFini();
  void doMouseMoveHide();
  void doClick(bool touch, bool down, int32_t x, int32_t y, bool reconnect);
  void doMouseMove(int32_t x, int32_t y);
  void doCurveMove(int32_t x, int32_t y);
  void doRawMove(int32_t dx, int32_t dy);
  void doWheel(bool up, int32_t amount);
  void doMouseLock();
  void doMouseUnlock();
  void doSendMouseDeltaAfterRotation(int32_t dx, int32_t dy);
  void doSendMouseLButton(bool down);
  void doSendMouseRButton(bool down);
  void doSendMouseWheel(bool down, int32_t z);
  void cancelPendingTimer();
  void onLogicalDimensionsChanged(int width, int height, double scale, int inset);
  // A pointer position as a phone position; empty (logged) when the input surface is empty.
  std::optional<std::pair<int32_t, int32_t>> toPhone(int32_t x, int32_t y);
  void send(const boost::shared_ptr<IMediaBuffer>& buffer);

  const KVStore configuration_;
  const boost::shared_ptr<IMouseReverser> reverser_;
  const std::shared_ptr<RelativeMouseScheduler> scheduler_;

  std::mutex mutex_;
  boost::shared_ptr<IMediaElement> target_;                      // guarded by mutex_
  boost::shared_ptr<IRemoteMouseInfoProvider> provider_;         // guarded by mutex_
  std::vector<boost::signals2::scoped_connection> connections_;  // guarded by mutex_

  // The rest is touched only by the scheduler's jobs.
  boost::shared_ptr<IInputContext> context_;
  State state_ = State::kIdle;
  bool curveMode_ = false;
  int speed_ = 10;
  double factor_ = 0.16667;
  std::chrono::milliseconds pressDelay_{0};
  int32_t cx_ = 0, cy_ = 0;
  int32_t pointerX_ = 0, pointerY_ = 0;
  bool leftHeld_ = false;
  bool locked_ = false;
  int32_t logicalWidth_ = 0, logicalHeight_ = 0, inset_ = 0;
  int32_t rotation_ = 1;
  std::optional<std::pair<int32_t, int32_t>> viewport_;
  int64_t lastSend_ = INT64_MIN / 2;
  std::optional<RelativeMouseScheduler::TimerId> pendingTimer_;
  boost::system::error_code startError_;
};

}  // namespace veltramonic
