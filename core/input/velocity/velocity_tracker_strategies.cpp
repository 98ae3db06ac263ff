/*
 * Implements three velocity strategies. Least squares and legacy share a ring of the last 20
 * movements and walk it from the newest slot towards older ones, stopping at a slot that lacks the
 * pointer or lies beyond their horizon. Least squares fits a weighted polynomial per axis, while
 * legacy averages velocities measured from the oldest sample. The integrating strategy keeps no
 * history, only a filtered position, velocity and acceleration per pointer id. Every getEstimator
 * clears its output and returns false when the newest data lacks the pointer.
 */
#include "core/input/velocity/velocity_tracker_strategies.h"

#include <cmath>

namespace veltramonic::android {

namespace {

// Least squares looks at the last 100 ms, legacy at the last 200 ms.
constexpr nsecs_t kLeastSquaresHorizon = 100 * kNanosPerMs;
constexpr nsecs_t kLegacyHorizon = 200 * kNanosPerMs;
// Legacy skips samples this close to the oldest: their velocity would be mostly noise.
constexpr nsecs_t kLegacyMinDuration = 10 * kNanosPerMs;
// Integrating ignores movements closer than this to the previous one.
constexpr nsecs_t kIntegratingMinTimeDelta = 2 * kNanosPerMs;
// In seconds: the 10 ms time constant of the integrating low-pass filter.
constexpr float kIntegratingTimeConstant = 0.010f;
constexpr float kSecondsPerNano = 0.000000001f;
constexpr float kMillisPerNano = 0.000001f;

float dot(const float* a, const float* b, uint32_t m) {
  float sum = 0;
  for (uint32_t i = 0; i < m; ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

// Fits y = b0 + b1 x + ... + b(n-1) x^(n-1) to m weighted samples: the rows of the Vandermonde
// matrix and of y are multiplied by the weights, the matrix is split into Q R by Gram-Schmidt,
// and R b = Q^T (w y) is solved backwards. `determination` is the weighted coefficient of
// determination. False when a column is (numerically) dependent on the previous ones.
bool solveWeightedLeastSquares(const float* x, const float* y, const float* w, uint32_t m,
                               uint32_t n, float* b, float* determination) {
  // Scratch arrays of fixed size: m must not exceed the 20 history slots, and n must not exceed
  // kMaxDegree + 1.
  constexpr uint32_t kMaxRows = MovementHistory::kSize;
  constexpr uint32_t kMaxColumns = Estimator::kMaxDegree + 1;
  float a[kMaxColumns][kMaxRows];  // columns of the weighted Vandermonde matrix
  for (uint32_t h = 0; h < m; ++h) {
    // Column 0 is the weight itself, and column i is the weight times x to the power i.
    a[0][h] = w[h];
    for (uint32_t i = 1; i < n; ++i) {
      a[i][h] = a[i - 1][h] * x[h];
    }
  }
  float q[kMaxColumns][kMaxRows];
  float r[kMaxColumns][kMaxColumns];
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t h = 0; h < m; ++h) {
      q[j][h] = a[j][h];
    }
    // Modified Gram-Schmidt: each projection uses the already reduced q[j], removing its part
    // along every earlier column.
    for (uint32_t i = 0; i < j; ++i) {
      const float projection = dot(q[j], q[i], m);
      for (uint32_t h = 0; h < m; ++h) {
        q[j][h] -= projection * q[i][h];
      }
    }
    const float norm = std::sqrt(dot(q[j], q[j], m));
    // A remainder this short means the column adds nothing new, and there is then no fit. For
    // example, samples all at one time make column 1 a multiple of column 0.
    if (norm < 0.000001f) {
      return false;
    }
    for (uint32_t h = 0; h < m; ++h) {
      q[j][h] /= norm;
    }
    // R is upper triangular: entry (j, i) is column i's component along q[j], and zero for i < j.
    for (uint32_t i = 0; i < n; ++i) {
      r[j][i] = i < j ? 0 : dot(q[j], a[i], m);
    }
  }
  float wy[kMaxRows];
  for (uint32_t h = 0; h < m; ++h) {
    wy[h] = y[h] * w[h];
  }
  // Back substitution runs from the last coefficient up; the form i-- > 0 lets the unsigned index
  // stop after 0.
  for (uint32_t i = n; i-- > 0;) {
    b[i] = dot(q[i], wy, m);
    for (uint32_t j = n - 1; j > i; --j) {
      b[i] -= r[i][j] * b[j];
    }
    b[i] /= r[i][i];
  }
  // The determination compares weighted squared residuals with the weighted squared spread of y
  // about its unweighted mean.
  float mean = 0;
  for (uint32_t h = 0; h < m; ++h) {
    mean += y[h];
  }
  mean /= static_cast<float>(m);
  float residual = 0;
  float total = 0;
  for (uint32_t h = 0; h < m; ++h) {
    float error = y[h] - b[0];
    float power = 1;
    for (uint32_t i = 1; i < n; ++i) {
      power *= x[h];
      error -= power * b[i];
    }
    const float spread = y[h] - mean;
    residual += w[h] * w[h] * error * error;
    total += w[h] * w[h] * spread * spread;
  }
  *determination = total > 0.000001f ? 1.0f - residual / total : 1.0f;
  return true;
}

}  // namespace

// ---- MovementHistory ------------------------------------------------------------------------

void MovementHistory::clear() {
  // Only slot 0 is emptied. It becomes the newest, so every walk stops at once; after the next add
  // it is the slot just older than the newest, where walks stop again.
  index = 0;
  movements[0].idBits = PointerIdBits();
}

void MovementHistory::clearPointers(PointerIdBits idBits) {
  // Removes the ids from the newest movement only. Since every walk starts there, the removed
  // pointers get no estimate until they move again.
  movements[index].idBits.value &= ~idBits.value;
}

void MovementHistory::add(nsecs_t eventTime, PointerIdBits idBits, const Position* positions) {
  // Advances before storing, so index names the newest movement. positions must hold one entry per
  // id, in increasing id order.
  if (++index == kSize) {
    index = 0;
  }
  Movement& movement = movements[index];
  movement.eventTime = eventTime;
  movement.idBits = idBits;
  const uint32_t count = idBits.count();
  for (uint32_t i = 0; i < count; ++i) {
    movement.positions[i] = positions[i];
  }
}

// ---- Least squares --------------------------------------------------------------------------

LeastSquaresVelocityTrackerStrategy::LeastSquaresVelocityTrackerStrategy(uint32_t degree,
                                                                         Weighting weighting)
    : degree_(degree), weighting_(weighting) {}

float LeastSquaresVelocityTrackerStrategy::weightOf(uint32_t index) const {
  const auto& movements = history_.movements;
  switch (weighting_) {
    case WEIGHTING_DELTA: {
      if (index == history_.index) {
        return 1.0f;  // the newest sample has no newer one to measure against
      }
      // The weight grows with the time to the next newer sample: 4 ms gives 0.5 + 4 × 0.05 = 0.7,
      // 10 ms or more gives 1, and a negative gap gives 0.5.
      const uint32_t newer = (index + 1) % MovementHistory::kSize;
      const float deltaMillis =
          static_cast<float>(movements[newer].eventTime - movements[index].eventTime) *
          kMillisPerNano;
      if (deltaMillis < 0) {
        return 0.5f;
      }
      if (deltaMillis < 10) {
        return 0.5f + deltaMillis * 0.05f;
      }
      return 1.0f;
    }
    case WEIGHTING_CENTRAL: {
      // By age from the newest, the weight rises from 0.5 to 1 over the first 10 ms and stays 1
      // until 50 ms. It falls back to 0.5 by 60 ms, so 55 ms gives 0.75.
      const float ageMillis =
          static_cast<float>(history_.newest().eventTime - movements[index].eventTime) *
          kMillisPerNano;
      if (ageMillis < 0) {
        return 0.5f;
      }
      if (ageMillis < 10) {
        return 0.5f + ageMillis * 0.05f;
      }
      if (ageMillis < 50) {
        return 1.0f;
      }
      if (ageMillis < 60) {
        return 0.5f + (60 - ageMillis) * 0.05f;
      }
      return 0.5f;
    }
    case WEIGHTING_RECENT: {
      // Full weight under 50 ms, then down to 0.5 at 100 ms: 75 ms gives 0.5 + 25 × 0.01 = 0.75.
      const float ageMillis =
          static_cast<float>(history_.newest().eventTime - movements[index].eventTime) *
          kMillisPerNano;
      if (ageMillis < 50) {
        return 1.0f;
      }
      if (ageMillis < 100) {
        return 0.5f + (100 - ageMillis) * 0.01f;
      }
      return 0.5f;
    }
    case WEIGHTING_NONE:
    default:
      return 1.0f;
  }
}

bool LeastSquaresVelocityTrackerStrategy::getEstimator(uint32_t id, Estimator* estimator) const {
  estimator->clear();
  float x[MovementHistory::kSize];
  float y[MovementHistory::kSize];
  float w[MovementHistory::kSize];
  float time[MovementHistory::kSize];
  uint32_t m = 0;
  // Walks from the newest slot towards older ones. It stops at a slot without the pointer, at a
  // sample older than 100 ms, or after all 20 slots.
  uint32_t index = history_.index;
  const MovementHistory::Movement& newest = history_.newest();
  do {
    const MovementHistory::Movement& movement = history_.movements[index];
    if (!movement.idBits.has(id)) {
      break;
    }
    const nsecs_t age = newest.eventTime - movement.eventTime;
    if (age > kLeastSquaresHorizon) {
      break;
    }
    const Position& position = movement.position(id);
    x[m] = position.x;
    y[m] = position.y;
    w[m] = weightOf(index);
    // Times are negative seconds relative to the newest sample, so the fit is centred there: a
    // sample 30 ms earlier sits at -0.03.
    time[m] = -static_cast<float>(age) * kSecondsPerNano;
    index = MovementHistory::older(index);
  } while (++m < MovementHistory::kSize);

  // Reached when the newest movement lacks the pointer.
  if (m == 0) {
    return false;
  }
  // The number of samples caps the degree: lsq2 with two samples fits a line, and with one sample
  // it falls to degree 0.
  const uint32_t degree = degree_ < m - 1 ? degree_ : m - 1;
  if (degree >= 1) {
    float xDetermination = 0;
    float yDetermination = 0;
    const uint32_t n = degree + 1;
    if (solveWeightedLeastSquares(time, x, w, m, n, estimator->xCoeff.data(), &xDetermination) &&
        solveWeightedLeastSquares(time, y, w, m, n, estimator->yCoeff.data(), &yDetermination)) {
      estimator->time = newest.eventTime;
      estimator->degree = degree;
      // Taking the product means a poor fit on either axis lowers the confidence.
      estimator->confidence = xDetermination * yDetermination;
      return true;
    }
  }
  // One sample, or samples that do not determine a fit: the newest position.
  estimator->xCoeff = {};
  estimator->yCoeff = {};
  estimator->xCoeff[0] = x[0];
  estimator->yCoeff[0] = y[0];
  estimator->time = newest.eventTime;
  estimator->degree = 0;
  estimator->confidence = 1;
  return true;
}

std::unique_ptr<VelocityTrackerStrategy> LeastSquaresVelocityTrackerStrategy::clone() const {
  // Copies the whole ring and the settings, so the clone continues from the same history.
  return std::make_unique<LeastSquaresVelocityTrackerStrategy>(*this);
}

// ---- Integrating ----------------------------------------------------------------------------

IntegratingVelocityTrackerStrategy::IntegratingVelocityTrackerStrategy(uint32_t degree)
    : degree_(degree) {}

void IntegratingVelocityTrackerStrategy::clear() {
  pointerIdBits_ = PointerIdBits();
}

void IntegratingVelocityTrackerStrategy::clearPointers(PointerIdBits idBits) {
  pointerIdBits_.value &= ~idBits.value;
}

void IntegratingVelocityTrackerStrategy::addMovement(nsecs_t eventTime, PointerIdBits idBits,
                                                     const Position* positions) {
  uint32_t index = 0;
  // Ids are visited in increasing order, matching the order of positions. A pointer absent from
  // the previous movement starts over from its position.
  for (PointerIdBits remaining = idBits; !remaining.empty();) {
    const uint32_t id = remaining.first();
    remaining.value &= ~(1u << id);
    State& state = states_[id];
    const Position& position = positions[index++];
    if (pointerIdBits_.has(id)) {
      updateState(state, eventTime, position);
    } else {
      initState(state, eventTime, position);
    }
  }
  // Replacing the set means a pointer missing from one movement is reinitialized when it comes
  // back.
  pointerIdBits_ = idBits;
}

bool IntegratingVelocityTrackerStrategy::getEstimator(uint32_t id, Estimator* estimator) const {
  estimator->clear();
  if (!pointerIdBits_.has(id)) {
    return false;
  }
  const State& state = states_[id];
  estimator->time = state.updateTime;
  estimator->confidence = 1;
  // The degree stays 0 until a later movement has been integrated, so after a single sample
  // getVelocity reports no velocity.
  estimator->degree = state.degree;
  estimator->xCoeff[0] = state.xpos;
  estimator->xCoeff[1] = state.xvel;
  // The quadratic coefficient is half the acceleration, as in x = x0 + v t + a t² / 2.
  estimator->xCoeff[2] = state.xaccel / 2;
  estimator->yCoeff[0] = state.ypos;
  estimator->yCoeff[1] = state.yvel;
  estimator->yCoeff[2] = state.yaccel / 2;
  return true;
}

void IntegratingVelocityTrackerStrategy::initState(State& state, nsecs_t eventTime,
                                                   const Position& position) const {
  state = State();
  state.updateTime = eventTime;
  state.xpos = position.x;
  state.ypos = position.y;
}

// Each later movement moves the filtered velocity (and, for degree 2, the acceleration) towards
// what the new position measures, by alpha = dt / (dt + 10 ms).
void IntegratingVelocityTrackerStrategy::updateState(State& state, nsecs_t eventTime,
                                                     const Position& position) const {
  // A movement less than 2 ms after the last update is dropped entirely, position included, which
  // keeps dt at 2 ms or more for the divisions below.
  if (eventTime < state.updateTime + kIntegratingMinTimeDelta) {
    return;
  }
  const float dt = static_cast<float>(eventTime - state.updateTime) * kSecondsPerNano;
  state.updateTime = eventTime;
  // With dt = 10 ms, alpha = 0.5, so the filtered velocity moves halfway to the measured one; with
  // dt = 2 ms, alpha = 1/6.
  const float alpha = dt / (dt + kIntegratingTimeConstant);
  const float xvel = (position.x - state.xpos) / dt;
  const float yvel = (position.y - state.ypos) / dt;
  if (degree_ >= 2) {
    // Acceleration is measured against the filtered velocity before that velocity is updated
    // below, so this step must come first.
    const float xaccel = (xvel - state.xvel) / dt;
    const float yaccel = (yvel - state.yvel) / dt;
    state.xaccel += (xaccel - state.xaccel) * alpha;
    state.yaccel += (yaccel - state.yaccel) * alpha;
  }
  state.xvel += (xvel - state.xvel) * alpha;
  state.yvel += (yvel - state.yvel) * alpha;
  state.xpos = position.x;
  state.ypos = position.y;
  state.degree = degree_;
}

std::unique_ptr<VelocityTrackerStrategy> IntegratingVelocityTrackerStrategy::clone() const {
  return std::make_unique<IntegratingVelocityTrackerStrategy>(*this);
}

// ---- Legacy ---------------------------------------------------------------------------------

bool LegacyVelocityTrackerStrategy::getEstimator(uint32_t id, Estimator* estimator) const {
  estimator->clear();
  const MovementHistory::Movement& newest = history_.newest();
  if (!newest.idBits.has(id)) {
    return false;
  }
  // The oldest sample of the pointer within the horizon.
  const nsecs_t minTime = newest.eventTime - kLegacyHorizon;
  // Walks back from the newest while slots hold the pointer and lie within 200 ms. The newest
  // counts as one sample, and the walk covers at most all 20 slots.
  uint32_t oldestIndex = history_.index;
  uint32_t samples = 1;
  while (samples < MovementHistory::kSize) {
    const uint32_t older = MovementHistory::older(oldestIndex);
    const MovementHistory::Movement& movement = history_.movements[older];
    if (!movement.idBits.has(id) || movement.eventTime < minTime) {
      break;
    }
    oldestIndex = older;
    ++samples;
  }

  const MovementHistory::Movement& oldest = history_.movements[oldestIndex];
  const Position& oldestPosition = oldest.position(id);
  float vx = 0;
  float vy = 0;
  nsecs_t lastDuration = 0;
  uint32_t used = 0;
  uint32_t index = oldestIndex;
  for (uint32_t i = 1; i < samples; ++i) {
    index = (index + 1) % MovementHistory::kSize;
    const MovementHistory::Movement& movement = history_.movements[index];
    const nsecs_t duration = movement.eventTime - oldest.eventTime;
    // Samples within 10 ms of the oldest are skipped, which also keeps both weights in the average
    // below from being zero together.
    if (duration < kLegacyMinDuration) {
      continue;
    }
    const Position& position = movement.position(id);
    const float perSecond = 1000000000.0f / static_cast<float>(duration);
    const float sampleVx = (position.x - oldestPosition.x) * perSecond;
    const float sampleVy = (position.y - oldestPosition.y) * perSecond;
    const float weightOld = static_cast<float>(lastDuration);
    const float weightNew = static_cast<float>(duration);
    // In this running average the accumulated value weighs as much as the previous duration, not
    // the sum of durations. With samples at 20 and 40 ms, v = (v20 × 20 + v40 × 40) / 60.
    vx = (vx * weightOld + sampleVx * weightNew) / (weightOld + weightNew);
    vy = (vy * weightOld + sampleVy * weightNew) / (weightOld + weightNew);
    lastDuration = duration;
    ++used;
  }

  const Position& newestPosition = newest.position(id);
  estimator->time = newest.eventTime;
  estimator->confidence = 1;
  estimator->xCoeff[0] = newestPosition.x;
  estimator->yCoeff[0] = newestPosition.y;
  // The degree is 1 only when at least one sample lay 10 ms or more after the oldest; otherwise
  // the estimate is the newest position alone.
  if (used > 0) {
    estimator->xCoeff[1] = vx;
    estimator->yCoeff[1] = vy;
    estimator->degree = 1;
  } else {
    estimator->degree = 0;
  }
  return true;
}

std::unique_ptr<VelocityTrackerStrategy> LegacyVelocityTrackerStrategy::clone() const {
  return std::make_unique<LegacyVelocityTrackerStrategy>(*this);
}

}  // namespace veltramonic::android
