/*
 * Builds the velocity model around one strategy chosen by name, with a process-wide default name
 * guarded by a mutex. addMovement tracks the current pointer set and the active pointer. It drops
 * the history when a pointer from the previous movement moves again 40 ms or more later, then
 * passes the samples on. getVelocity reads the first-order coefficient of the strategy's estimate,
 * and copies clone the strategy so each one owns its history.
 */
#include "core/input/velocity/velocity_tracker.h"

#include <mutex>

#include "core/common/logging.h"
#include "core/input/velocity/velocity_tracker_strategies.h"

namespace veltramonic::android {

namespace {

// A pointer that has not moved for this long is taken to have stopped: its history goes.
constexpr nsecs_t kAssumePointerStoppedTime = 40 * kNanosPerMs;

// Function-local statics are built on first use, so the mutex and the default name exist before
// any caller, whatever the order of static initialization.
std::mutex& defaultStrategyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& defaultStrategyName() {
  static std::string name = "lsq2";
  return name;
}

}  // namespace

// Returns a copy taken under the lock, so it is read whole even while setDefaultStrategy runs on
// another thread.
std::string VelocityTracker::defaultStrategy() {
  std::lock_guard<std::mutex> lock(defaultStrategyMutex());
  return defaultStrategyName();
}

void VelocityTracker::setDefaultStrategy(const std::string& name) {
  std::lock_guard<std::mutex> lock(defaultStrategyMutex());
  defaultStrategyName() = name;
}

// Any name not in this list gives null, which leaves the fallback to the caller.
std::unique_ptr<VelocityTrackerStrategy> VelocityTracker::createStrategy(const std::string& name) {
  using LeastSquares = LeastSquaresVelocityTrackerStrategy;
  if (name == "lsq1") {
    return std::make_unique<LeastSquares>(1);
  }
  if (name == "lsq2") {
    return std::make_unique<LeastSquares>(2);
  }
  if (name == "lsq3") {
    return std::make_unique<LeastSquares>(3);
  }
  if (name == "wlsq2-delta") {
    return std::make_unique<LeastSquares>(2, LeastSquares::WEIGHTING_DELTA);
  }
  if (name == "wlsq2-central") {
    return std::make_unique<LeastSquares>(2, LeastSquares::WEIGHTING_CENTRAL);
  }
  if (name == "wlsq2-recent") {
    return std::make_unique<LeastSquares>(2, LeastSquares::WEIGHTING_RECENT);
  }
  if (name == "int1") {
    return std::make_unique<IntegratingVelocityTrackerStrategy>(1);
  }
  if (name == "int2") {
    return std::make_unique<IntegratingVelocityTrackerStrategy>(2);
  }
  if (name == "legacy") {
    return std::make_unique<LegacyVelocityTrackerStrategy>();
  }
  return nullptr;
}

VelocityTracker::VelocityTracker(const char* strategy) {
  if (strategy != nullptr) {
    strategy_ = createStrategy(strategy);
    if (!strategy_) {
      VLT_LOG(kLogWarning, "Unrecognized velocity tracker strategy name '%s'.", strategy);
    }
  }
  // Reached for a null or unknown name. A default name that is itself unknown ends in lsq2 after
  // an error log.
  if (!strategy_) {
    const std::string fallback = defaultStrategy();
    strategy_ = createStrategy(fallback);
    if (!strategy_) {
      VLT_LOG(kLogError, "Could not create the default velocity tracker strategy '%s'!",
              fallback.c_str());
      // The built-in default always exists: the model keeps working.
      strategy_ = createStrategy("lsq2");
    }
  }
}

// The strategy is cloned, not shared, so the two trackers keep separate histories from here on.
VelocityTracker::VelocityTracker(const VelocityTracker& other)
    : currentPointerIdBits_(other.currentPointerIdBits_),
      activePointerId_(other.activePointerId_),
      lastEventTime_(other.lastEventTime_),
      strategy_(other.strategy_->clone()) {}

VelocityTracker& VelocityTracker::operator=(const VelocityTracker& other) {
  if (this != &other) {
    currentPointerIdBits_ = other.currentPointerIdBits_;
    activePointerId_ = other.activePointerId_;
    lastEventTime_ = other.lastEventTime_;
    strategy_ = other.strategy_->clone();
  }
  return *this;
}

void VelocityTracker::clear() {
  currentPointerIdBits_ = PointerIdBits();
  activePointerId_ = -1;
  strategy_->clear();
}

// If the active pointer is among those removed, the lowest remaining id takes over, or -1 when
// none remain.
void VelocityTracker::clearPointers(PointerIdBits idBits) {
  currentPointerIdBits_.value &= ~idBits.value;
  if (activePointerId_ >= 0 && idBits.has(static_cast<uint32_t>(activePointerId_))) {
    activePointerId_ =
        currentPointerIdBits_.empty() ? -1 : static_cast<int32_t>(currentPointerIdBits_.first());
  }
  strategy_->clearPointers(idBits);
}

void VelocityTracker::addMovement(nsecs_t eventTime, PointerIdBits idBits,
                                  const Position* positions) {
  // Keeps at most kMaxPointers ids by dropping the highest: with ids 0 to 16 all set, 16 is
  // cleared.
  while (idBits.count() > kMaxPointers) {
    idBits.value &= ~(1u << idBits.last());
  }
  // The history is cleared only when the new set overlaps the previous one and 40 ms or more have
  // passed. A set of all-new pointers replaces the old one without clearing.
  if ((currentPointerIdBits_.value & idBits.value) != 0 &&
      eventTime >= lastEventTime_ + kAssumePointerStoppedTime) {
    strategy_->clear();
  }
  lastEventTime_ = eventTime;
  currentPointerIdBits_ = idBits;
  // The active pointer keeps its id while it stays present; otherwise the lowest id present
  // becomes active.
  if (activePointerId_ < 0 || !idBits.has(static_cast<uint32_t>(activePointerId_))) {
    activePointerId_ = idBits.empty() ? -1 : static_cast<int32_t>(idBits.first());
  }
  strategy_->addMovement(eventTime, idBits, positions);
}

bool VelocityTracker::getVelocity(uint32_t id, float* vx, float* vy) const {
  Estimator estimator;
  // The estimate is a polynomial in seconds relative to its newest sample. Coefficient 1 is
  // therefore the velocity at that sample, in position units per second.
  if (getEstimator(id, &estimator) && estimator.degree >= 1) {
    *vx = estimator.xCoeff[1];
    *vy = estimator.yCoeff[1];
    return true;
  }
  *vx = 0;
  *vy = 0;
  return false;
}

bool VelocityTracker::getEstimator(uint32_t id, Estimator* estimator) const {
  return strategy_->getEstimator(id, estimator);
}

}  // namespace veltramonic::android
