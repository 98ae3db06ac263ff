#pragma once

// A model of the phone's pointer velocity estimate: recent movements of up to 16 pointers, and
// an interchangeable strategy that turns them into a velocity.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace veltramonic::android {

// Nanoseconds of the monotonic clock.
using nsecs_t = int64_t;

constexpr nsecs_t kNanosPerMs = 1000000;
constexpr uint32_t kMaxPointers = 16;

struct Position {
  float x;
  float y;
};

// A set of pointer ids, bit n for pointer n.
struct PointerIdBits {
  uint32_t value = 0;

  bool has(uint32_t id) const { return (value & (1u << id)) != 0; }
  bool empty() const { return value == 0; }
  uint32_t count() const { return static_cast<uint32_t>(__builtin_popcount(value)); }
  uint32_t first() const { return static_cast<uint32_t>(__builtin_ctz(value)); }
  uint32_t last() const { return 31u - static_cast<uint32_t>(__builtin_clz(value)); }
  // The position of `id` among the ids of the set, in increasing order.
  uint32_t indexOf(uint32_t id) const {
    return static_cast<uint32_t>(__builtin_popcount(value & ((1u << id) - 1u)));
  }
  static PointerIdBits of(uint32_t id) { return PointerIdBits{1u << id}; }
};

// A polynomial in seconds relative to `time` (the newest sample used), per axis.
struct Estimator {
  static constexpr uint32_t kMaxDegree = 4;

  nsecs_t time = 0;
  std::array<float, kMaxDegree + 1> xCoeff{};
  std::array<float, kMaxDegree + 1> yCoeff{};
  uint32_t degree = 0;
  float confidence = 0;

  void clear() { *this = Estimator(); }
};

class VelocityTrackerStrategy {
 public:
  virtual ~VelocityTrackerStrategy() = default;
  virtual void clear() = 0;
  virtual void clearPointers(PointerIdBits idBits) = 0;
  // One position per id of `idBits`, in increasing id order.
  virtual void addMovement(nsecs_t eventTime, PointerIdBits idBits, const Position* positions) = 0;
  virtual bool getEstimator(uint32_t id, Estimator* estimator) const = 0;
  // A copy with the same history (strategies are copied with the model they belong to).
  virtual std::unique_ptr<VelocityTrackerStrategy> clone() const = 0;
};

class VelocityTracker {
 public:
  // A named strategy ("lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent",
  // "int1", "int2", "legacy"); null or unknown: the default.
  explicit VelocityTracker(const char* strategy = nullptr);
  VelocityTracker(const VelocityTracker& other);
  VelocityTracker& operator=(const VelocityTracker& other);

  void clear();
  void clearPointers(PointerIdBits idBits);
  void addMovement(nsecs_t eventTime, PointerIdBits idBits, const Position* positions);
  // False, with 0 and 0, when there is no estimate of at least degree 1.
  bool getVelocity(uint32_t id, float* vx, float* vy) const;
  bool getEstimator(uint32_t id, Estimator* estimator) const;
  int32_t activePointerId() const { return activePointerId_; }

  // The process-wide default strategy name, initially "lsq2".
  static std::string defaultStrategy();
  static void setDefaultStrategy(const std::string& name);
  // A new strategy by name, or null for an unknown name.
  static std::unique_ptr<VelocityTrackerStrategy> createStrategy(const std::string& name);

 private:
  PointerIdBits currentPointerIdBits_;
  int32_t activePointerId_ = -1;
  nsecs_t lastEventTime_ = 0;
  std::unique_ptr<VelocityTrackerStrategy> strategy_;
};

}  // namespace veltramonic::android
