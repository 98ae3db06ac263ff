#pragma once

// The estimation strategies of the velocity tracker.

#include <array>
#include <cstdint>
#include <memory>

#include "core/input/velocity/velocity_tracker.h"

namespace veltramonic::android {

// The last 20 movements, newest at `index`; the index advances before a store.
struct MovementHistory {
  static constexpr uint32_t kSize = 20;

  struct Movement {
    nsecs_t eventTime = 0;
    PointerIdBits idBits;
    std::array<Position, kMaxPointers> positions{};

    const Position& position(uint32_t id) const { return positions[idBits.indexOf(id)]; }
  };

  void clear();
  void clearPointers(PointerIdBits idBits);
  void add(nsecs_t eventTime, PointerIdBits idBits, const Position* positions);
  const Movement& newest() const { return movements[index]; }
  static uint32_t older(uint32_t at) { return (at == 0 ? kSize : at) - 1; }

  uint32_t index = 0;
  std::array<Movement, kSize> movements{};
};

// The strategies that estimate from the ring of recent movements.
class MovementHistoryStrategy : public VelocityTrackerStrategy {
 public:
  void clear() override { history_.clear(); }
  void clearPointers(PointerIdBits idBits) override { history_.clearPointers(idBits); }
  void addMovement(nsecs_t eventTime, PointerIdBits idBits, const Position* positions) override {
    history_.add(eventTime, idBits, positions);
  }

 protected:
  MovementHistory history_;
};

// A weighted least-squares polynomial fit over the last 100 ms.
class LeastSquaresVelocityTrackerStrategy : public MovementHistoryStrategy {
 public:
  enum Weighting {
    WEIGHTING_NONE,
    // Samples that cover a short time span count less.
    WEIGHTING_DELTA,
    // The oldest and newest samples count less.
    WEIGHTING_CENTRAL,
    // The oldest samples count less.
    WEIGHTING_RECENT,
  };

  explicit LeastSquaresVelocityTrackerStrategy(uint32_t degree,
                                               Weighting weighting = WEIGHTING_NONE);

  bool getEstimator(uint32_t id, Estimator* estimator) const override;
  std::unique_ptr<VelocityTrackerStrategy> clone() const override;

 private:
  float weightOf(uint32_t index) const;

  uint32_t degree_;
  Weighting weighting_;
};

// Low-pass filtered velocity (and acceleration) per pointer; no history.
class IntegratingVelocityTrackerStrategy : public VelocityTrackerStrategy {
 public:
  explicit IntegratingVelocityTrackerStrategy(uint32_t degree);

  void clear() override;
  void clearPointers(PointerIdBits idBits) override;
  void addMovement(nsecs_t eventTime, PointerIdBits idBits, const Position* positions) override;
  bool getEstimator(uint32_t id, Estimator* estimator) const override;
  std::unique_ptr<VelocityTrackerStrategy> clone() const override;

 private:
  struct State {
    nsecs_t updateTime = 0;
    uint32_t degree = 0;
    float xpos = 0, xvel = 0, xaccel = 0;
    float ypos = 0, yvel = 0, yaccel = 0;
  };
  void initState(State& state, nsecs_t eventTime, const Position& position) const;
  void updateState(State& state, nsecs_t eventTime, const Position& position) const;

  uint32_t degree_;
  PointerIdBits pointerIdBits_;
  std::array<State, kMaxPointers> states_{};
};

// The duration-weighted average of velocities relative to the oldest sample of the last 200 ms.
class LegacyVelocityTrackerStrategy : public MovementHistoryStrategy {
 public:
  bool getEstimator(uint32_t id, Estimator* estimator) const override;
  std::unique_ptr<VelocityTrackerStrategy> clone() const override;
};

}  // namespace veltramonic::android
