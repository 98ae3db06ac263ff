/*
 * Supplies the reconnector's default waits and the check that throws std::invalid_argument for an
 * empty interval list.
 */
#include "core/bt/common/auto_reconnector.h"

namespace veltramonic {

std::vector<uint32_t> defaultReconnectIntervals() {
  return {1000, 5000, 30000};
}

std::vector<uint32_t> checkedReconnectIntervals(std::vector<uint32_t> intervals) {
  if (intervals.empty()) {
    throw std::invalid_argument("AutoReconnector: the interval list is empty");
  }
  return intervals;
}

}  // namespace veltramonic
