#pragma once

// Keeps the PC's HID device link to the phone up only while input needs it. States: 0 stopped,
// 1 initialized (the HID service record published through the host's SDP controller),
// 2 started (input source running and HID client made; the link itself may be up or
// suspended). The link is made by the first input event after start, dropped by the idle timer
// or pauseConnection, and made again by the next input event or resumeConnection.
//
// Every operation but setInputContext posts a job to the worker thread
// "BluetoothHIDClientManagerIoThread", which owns all state and sends every report, so reports
// leave in order. Input buffers arrive on the input source's threads and are handed to the
// worker with a bounded wait (handOffBound, 5 s), so a wedged worker never holds an input
// thread for longer.

#include <atomic>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/io_worker.h"
#include "core/common/kv_store.h"

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace veltramonic {

class IBluetoothHIDClient;
class IBluetoothSDPController;
class IInputContext;
class IInputSource;
class IMediaBuffer;
class IMediaElement;

class BluetoothHIDClientManager {
 public:
  using Completion = boost::function<void(boost::system::error_code)>;
  using ErrorSignal = boost::signals2::signal<void(boost::system::error_code)>;
  using VoidSignal = boost::signals2::signal<void()>;

  // A one-shot timer. start() replaces any pending expiry; `expired` may be called from any
  // thread (the manager moves the work to its worker and ignores stale expiries).
  class IdleTimer {
   public:
    virtual ~IdleTimer();
    virtual void start(std::chrono::milliseconds delay, std::function<void()> expired) = 0;
    virtual void cancel() = 0;
  };

  // What the manager is built from; an empty member takes the default.
  struct Dependencies {
    // Default: the factory's "IBluetoothSDPController".
    boost::shared_ptr<IBluetoothSDPController> sdpController;
    // Default: the factory's "IBluetoothHIDClient" with the manager's configuration.
    std::function<boost::shared_ptr<IBluetoothHIDClient>(const KVStore&)> makeClient;
    // Default: the factory's "IInputSource" with the configuration start() builds.
    std::function<boost::shared_ptr<IInputSource>(const KVStore&)> makeSource;
    // Default: a steady_timer on the worker's context.
    std::function<std::unique_ptr<IdleTimer>(boost::asio::io_context&)> makeTimer;
    // How long an input thread waits for the worker to take its buffer.
    std::chrono::milliseconds handOffBound{5000};
  };

  // The service record handed to the SDP controller.
  static constexpr const char* kServiceName = "VeltramonicHIDDevice";
  static constexpr const char* kServiceDescription = "Provides HID, Keyboard and mouse";
  static constexpr const char* kProviderName = "Veltramonic";
  static constexpr uint8_t kDeviceSubclass = 0x40;

  enum State : int { kStopped = 0, kInitialized = 1, kStarted = 2 };

  explicit BluetoothHIDClientManager(const KVStore& configuration);
  BluetoothHIDClientManager(const KVStore& configuration, Dependencies dependencies);
  // Sets the stopping flag, then runs the clean-up as the worker's last job.
  virtual ~BluetoothHIDClientManager();

  BluetoothHIDClientManager(const BluetoothHIDClientManager&) = delete;
  BluetoothHIDClientManager& operator=(const BluetoothHIDClientManager&) = delete;

  // 0 -> 1: starts the SDP controller and adds the HID record.
  virtual void init(const Completion& completion);
  // any -> 0: drops the link, the source and the record. Input arriving meanwhile is discarded.
  virtual void cleanup(const Completion& completion);
  // 1 -> 2: makes the HID client and the input source for the phone at `address`.
  virtual void start(const std::string& address, const Completion& completion);
  // 2 -> 1: drops the link and the source; the record stays.
  virtual void stop(const Completion& completion);

  // Suspends the link now and stops the idle timer; the next input makes it again.
  void pauseConnection();
  void resumeConnection(const Completion& completion);
  // 0 disables the idle timer; more restarts it at once (in state 2) with that many ms.
  void setIdleTimeout(uint64_t milliseconds);
  // Stored at once; the next start() hands it to the input source.
  void setInputContext(boost::shared_ptr<IInputContext> context);
  void forceDisconnect();

  // The state, read on the worker (after every job posted before).
  int state();

  // Raised on the worker when input made the link again, or failed to.
  VoidSignal onConnected;
  ErrorSignal onError;
  // Raised on the worker when the HID client's link drops by itself. (The original raised it on
  // the thread that noticed: the link's own, which a slot letting go of the service deadlocks.)
  ErrorSignal onDisconnected;

 private:
  struct HandOff;

  // Jobs (on the worker).
  void doInit(const Completion& completion);
  void doCleanup(const Completion& completion);
  void doStart(const std::string& address, const Completion& completion);
  void doStop(const Completion& completion);
  void cleanupConnection();
  boost::system::error_code reconnectIfNecessary();
  void suspendConnection();
  void restartIdleTimer();
  void cancelIdleTimer();
  void onIdleTimerExpired(uint64_t generation);
  void deliverInput(const boost::shared_ptr<IMediaBuffer>& buffer);

  // On the input source's thread.
  void handleInputProxy(const boost::shared_ptr<IMediaBuffer>& buffer);
  // Lets every input thread still waiting go (their buffers are dropped).
  void releaseHandOffs(bool acceptMore);

  const KVStore configuration_;
  Dependencies dependencies_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> destroying_{false};
  // Cleared when destruction begins; a job that raises a signal holds its own reference and
  // touches nothing more once a slot has let go of the manager.
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  std::mutex contextMutex_;
  boost::shared_ptr<IInputContext> inputContext_;  // guarded by contextMutex_

  std::mutex handOffMutex_;
  bool acceptingInput_ = false;                            // guarded by handOffMutex_
  std::vector<std::shared_ptr<HandOff>> pendingHandOffs_;  // guarded by handOffMutex_
  // Input threads inside handleInputProxy; the destructor waits for them to leave.
  size_t inputThreadsWaiting_ = 0;  // guarded by handOffMutex_
  std::condition_variable inputThreadsLeft_;

  // Worker state.
  int state_ = kStopped;
  std::string address_;
  boost::shared_ptr<IBluetoothHIDClient> client_;
  boost::shared_ptr<IInputSource> source_;
  boost::shared_ptr<IMediaElement> proxy_;
  boost::signals2::scoped_connection clientLinkDown_;
  bool idleTimerEnabled_ = false;
  uint64_t idleTimeoutMs_ = 0;
  uint64_t idleTimerGeneration_ = 0;

  // The worker last but one and the timer last: the timer goes first, while its context lives.
  IoWorker worker_;
  std::unique_ptr<IdleTimer> idleTimer_;
};

}  // namespace veltramonic
