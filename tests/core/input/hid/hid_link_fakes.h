#pragma once

// Fakes around the HID connection manager: the host's SDP controller, the HID client, the input
// source and the idle timer. Each writes down what it is asked, in order, so a test can check
// what happened and in which order; waits are bounded by generous limits, never sleeps.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/kv_store.h"
#include "core/input/hid/bluetooth_hid_client.h"
#include "core/input/hid/bluetooth_hid_client_manager.h"
#include "core/input/hid/bluetooth_sdp_controller.h"
#include "core/input/input_elements.h"
#include "core/input/input_media_buffers.h"

namespace veltramonic {
namespace testing {

constexpr std::chrono::seconds kGenerousWait{30};

// Runs an asynchronous operation taking a completion and returns the code it completes with
// (failing the test when nothing comes within the generous wait).
template <class Operation>
boost::system::error_code waitForCompletion(Operation operation) {
  auto result = std::make_shared<std::promise<boost::system::error_code>>();
  auto future = result->get_future();
  operation([result](boost::system::error_code error) { result->set_value(error); });
  if (future.wait_for(kGenerousWait) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return boost::system::error_code();
  }
  return future.get();
}

// A list of lines that tests wait on.
class Journal {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines once there are at least `count` (or what there is after the generous wait).
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kGenerousWait, [&] { return lines_.size() >= count; });
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class FakeSdpController : public IBluetoothSDPController {
 public:
  int32_t start() override {
    journal.add("start");
    return startResult;
  }
  int32_t stop() override {
    journal.add("stop");
    return stopResult;
  }
  int32_t addHIDDeviceRecord(const std::string& serviceName, const std::string& serviceDescription,
                             const std::string& providerName, uint8_t subclass,
                             const uint8_t* descriptor, uint32_t descriptorLength) override {
    journal.add("add");
    std::lock_guard<std::mutex> lock(mutex);
    name = serviceName;
    description = serviceDescription;
    provider = providerName;
    deviceSubclass = subclass;
    record.assign(descriptor, descriptor + descriptorLength);
    return addResult;
  }
  int32_t removeHIDDeviceRecord() override {
    journal.add("remove");
    return removeResult;
  }

  int32_t startResult = 0;
  int32_t stopResult = 0;
  int32_t addResult = 0;
  int32_t removeResult = 0;
  Journal journal;
  std::mutex mutex;
  std::string name, description, provider;
  uint8_t deviceSubclass = 0;
  std::vector<uint8_t> record;
};

// Writes "connect <address>", "frame <n>" (n: the buffer's x, for mouse buffers), "disconnect",
// "forceDisconnect", "unplug".
class FakeHidClient : public IBluetoothHIDClient {
 public:
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override {
    int32_t tag = -1;
    if (auto mouse = boost::dynamic_pointer_cast<IInputMediaBufferMouse>(buffer)) {
      tag = mouse->eventData().x;  // kept in host order by the tests' buffers
    }
    journal.add("frame " + std::to_string(tag));
  }
  void disconnect() override {
    connected_ = false;
    journal.add("disconnect");
  }
  boost::system::error_code connect(const std::string& address) override {
    entered.add("connect");
    {
      std::unique_lock<std::mutex> lock(gateMutex_);
      gateOpened_.wait(lock, [&] { return gateOpen_; });
    }
    journal.add("connect " + address);
    boost::system::error_code result;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!connectResults_.empty()) {
        result = connectResults_.front();
        connectResults_.erase(connectResults_.begin());
      }
    }
    connected_ = !result;
    return result;
  }
  void forceDisconnect() override {
    connected_ = false;
    journal.add("forceDisconnect");
  }
  bool isConnected() override { return connected_; }
  boost::system::error_code virtualCableUnplug() override {
    journal.add("unplug");
    return unplugResult;
  }

  // The next connects answer these, in order; then success.
  void queueConnectResults(std::vector<boost::system::error_code> results) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectResults_ = std::move(results);
  }
  // While closed, connect blocks (the worker that never answers).
  void setGate(bool open) {
    std::lock_guard<std::mutex> lock(gateMutex_);
    gateOpen_ = open;
    gateOpened_.notify_all();
  }
  void dropLink(boost::system::error_code error) {
    connected_ = false;
    onDisconnected(error);
  }

  boost::system::error_code unplugResult;
  Journal journal;
  Journal entered;  // one line per connect begun, before the gate

 private:
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::vector<boost::system::error_code> connectResults_;
  std::mutex gateMutex_;
  std::condition_variable gateOpened_;
  bool gateOpen_ = true;
};

// An input source driven by the test: emit() hands a buffer to the registered target on the
// caller's thread, as an input thread would. onStop runs inside stop(), where a real source
// joins its input threads.
class FakeInputSource : public IInputSource {
 public:
  explicit FakeInputSource(KVStore configuration = KVStore())
      : configuration(std::move(configuration)) {}
  using IMediaElement::start;
  void start() override { journal.add("start"); }
  void stop() override {
    journal.add("stop");
    if (onStop) {
      onStop();
    }
  }
  void refresh() override { journal.add("refresh"); }
  void registerTarget(const boost::shared_ptr<IMediaElement>& newTarget) override {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = newTarget;
  }
  void emit(const boost::shared_ptr<IMediaBuffer>& buffer) {
    boost::shared_ptr<IMediaElement> current;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current = target_;
    }
    if (current) {
      current->onFrame(buffer);
    }
  }
  void emitMove(int32_t tag) {
    emit(boost::make_shared<IInputMediaBufferMouse>(tag, 0, uint8_t(2), false));
  }

  KVStore configuration;
  Journal journal;
  std::function<void()> onStop;

 private:
  std::mutex mutex_;
  boost::shared_ptr<IMediaElement> target_;
};

// A timer the test fires by hand.
class FakeIdleTimer : public BluetoothHIDClientManager::IdleTimer {
 public:
  struct Shared {
    Journal journal;  // "start <ms>", "cancel"
    std::mutex mutex;
    std::function<void()> expired;
  };
  explicit FakeIdleTimer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void start(std::chrono::milliseconds delay, std::function<void()> expired) override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->expired = std::move(expired);
    }
    shared_->journal.add("start " + std::to_string(delay.count()));
  }
  void cancel() override { shared_->journal.add("cancel"); }

 private:
  std::shared_ptr<Shared> shared_;
};

// Fires the expiry the timer was last started with, as the timer would.
inline void fire(FakeIdleTimer::Shared& timer) {
  std::function<void()> expired;
  {
    std::lock_guard<std::mutex> lock(timer.mutex);
    expired = timer.expired;
  }
  if (expired) {
    expired();
  }
}

}  // namespace testing
}  // namespace veltramonic
