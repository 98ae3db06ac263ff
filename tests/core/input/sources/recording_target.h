#pragma once

// A chain element that keeps the event records it receives, for the sources' tests; a test
// waits for a number of records with a generous bound instead of sleeping.

#include <arpa/inet.h>

#include <algorithm>

#include <boost/pointer_cast.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/input/input_media_buffers.h"
#include "core/input/media_element.h"

namespace veltramonic {
namespace testing {

// One record, written the way the tables of the tests read: "mouse 2 (10,20)", "touch 3 id=1
// (10,20)", "key down ch=0x1e extra=0xffffffff" (integers in host order).
inline std::string describe(const boost::shared_ptr<IMediaBuffer>& buffer) {
  char text[96];
  if (auto mouse = boost::dynamic_pointer_cast<IInputMediaBufferMouse>(buffer)) {
    const auto& d = mouse->eventData();
    std::snprintf(text, sizeof text, "mouse %u (%d,%d)", d.type, int32_t(ntohl(d.x)),
                  int32_t(ntohl(d.y)));
  } else if (auto touch = boost::dynamic_pointer_cast<IInputMediaBufferTouch>(buffer)) {
    const auto& d = touch->eventData();
    std::snprintf(text, sizeof text, "touch %u id=%u (%d,%d)", d.type, d.id, int32_t(ntohl(d.x)),
                  int32_t(ntohl(d.y)));
  } else if (auto key = boost::dynamic_pointer_cast<IInputMediaBufferKeyboard>(buffer)) {
    const auto& d = key->eventData();
    const uint32_t extra = key->hostToNetwork() ? ntohl(d.extra) : d.extra;
    std::snprintf(text, sizeof text, "key %s ch=0x%x extra=0x%x%s", d.type == 0 ? "down" : "up",
                  d.ch, extra, key->hostToNetwork() ? "" : " char");
  } else {
    std::snprintf(text, sizeof text, "buffer type %u", buffer->getType());
  }
  return text;
}

class RecordingTarget : public IMediaElement {
 public:
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(describe(buffer));
    changed_.notify_all();
  }

  // The records once there are at least `count` (or what there is after 30 s).
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return records_.size() >= count; });
    return records_;
  }

  // The records once `record` is among them (or what there is after 30 s).
  std::vector<std::string> waitForRecord(const std::string& record) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(records_.begin(), records_.end(), record) != records_.end();
    });
    return records_;
  }

  std::vector<std::string> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> records_;
};

}  // namespace testing
}  // namespace veltramonic
