/*
 * Runs the HID link's life cycle on one worker thread. Public calls post jobs that move the state
 * from stopped to initialized (SDP record published) to started (source, proxy and client wired),
 * and back again. Input buffers arrive through the proxy on the source's threads. handleInputProxy
 * posts each buffer to the worker and waits on a HandOff for a bounded time, while deliverInput
 * brings the link up on demand and restarts the idle timer before sending. releaseHandOffs frees
 * those waiting threads whenever input must stop. The idle timer suspends the link, and a
 * generation counter discards expiries that a later restart or cancel made stale.
 */
#include "core/input/hid/bluetooth_hid_client_manager.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>
#include <future>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/input/context/input_context.h"
#include "core/input/hid/bluetooth_hid_client.h"
#include "core/input/hid/bluetooth_sdp_controller.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "core/input/input_elements.h"
#include "core/input/input_format.h"
#include "core/input/media_element.h"
#include "core/input/sources/generic_input_source.h"

namespace veltramonic {
namespace {

// The input format the HID link asks of its source: relative mouse (typeFlags 2), keyboard,
// touch.
const InputFormat kSourceFormat(3, 2, 1, 2);

// Wraps a steady_timer on the worker's io_context. expires_after cancels any pending wait, so
// start() replaces an earlier expiry.
class AsioIdleTimer final : public BluetoothHIDClientManager::IdleTimer {
 public:
  explicit AsioIdleTimer(boost::asio::io_context& context) : timer_(context) {}

  void start(std::chrono::milliseconds delay, std::function<void()> expired) override {
    timer_.expires_after(delay);
    timer_.async_wait([expired = std::move(expired)](const boost::system::error_code& error) {
      // A cancelled or replaced wait completes with an error, so it never calls expired.
      if (!error) {
        expired();
      }
    });
  }

  void cancel() override { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

// Fills each empty member with the factory default and keeps the members the caller set.
BluetoothHIDClientManager::Dependencies withDefaults(
    BluetoothHIDClientManager::Dependencies dependencies) {
  if (!dependencies.sdpController) {
    dependencies.sdpController = OSALFactory().create<IBluetoothSDPController>();
  }
  if (!dependencies.makeClient) {
    dependencies.makeClient = [](const KVStore& configuration) {
      return OSALFactory().create<IBluetoothHIDClient>("", configuration);
    };
  }
  if (!dependencies.makeSource) {
    dependencies.makeSource = [](const KVStore& configuration) {
      return OSALFactory().create<IInputSource>("", configuration);
    };
  }
  if (!dependencies.makeTimer) {
    dependencies.makeTimer = [](boost::asio::io_context& context) {
      return std::make_unique<AsioIdleTimer>(context);
    };
  }
  return dependencies;
}

}  // namespace

// One buffer's wait for the worker: the input thread waits on the future, the job (or a
// clean-up that lets the input threads go) settles it once.
struct BluetoothHIDClientManager::HandOff {
  std::promise<void> promise;
  std::atomic<bool> settled{false};

  void settle() {
    // The exchange lets only the first settle reach set_value. The job and releaseHandOffs may
    // both settle the same hand-off, and a second set_value would throw std::future_error.
    if (!settled.exchange(true)) {
      promise.set_value();
    }
  }
};

BluetoothHIDClientManager::IdleTimer::~IdleTimer() = default;

BluetoothHIDClientManager::BluetoothHIDClientManager(const KVStore& configuration)
    : BluetoothHIDClientManager(configuration, Dependencies()) {}

// The initialisers run in declaration order: dependencies_ is filled before idleTimer_ uses
// makeTimer, and worker_ is built before idleTimer_ asks for its context.
BluetoothHIDClientManager::BluetoothHIDClientManager(const KVStore& configuration,
                                                     Dependencies dependencies)
    : configuration_(configuration),
      dependencies_(withDefaults(std::move(dependencies))),
      worker_("BluetoothHIDClientManagerIoThread", IoWorker::RunLoop::kSafe),
      idleTimer_(dependencies_.makeTimer(worker_.context())) {}

BluetoothHIDClientManager::~BluetoothHIDClientManager() {
  // Cleared first. A job whose signal slot led here checks its own copy of the flag and stops
  // touching members.
  alive_->store(false);
  // Set before the clean-up is queued: input arriving from now on is discarded, not sent.
  destroying_ = true;
  stopping_ = true;
  // Frees every waiting input thread and refuses new ones, so the wait below can end.
  releaseHandOffs(false);
  {
    // The input threads let go above still take their hand-off off the list on their way out.
    std::unique_lock<std::mutex> lock(handOffMutex_);
    inputThreadsLeft_.wait(lock, [this] { return inputThreadsWaiting_ == 0; });
  }
  // doCleanup gets an empty Completion and checks for that before calling it.
  worker_.drainAndStopWith([this] { doCleanup(Completion()); });
}

// ---- operations ---------------------------------------------------------------------------

void BluetoothHIDClientManager::init(const Completion& completion) {
  worker_.post([this, completion] { doInit(completion); });
}

void BluetoothHIDClientManager::cleanup(const Completion& completion) {
  // stopping_ is set now rather than in the job. Buffer jobs already queued before the clean-up
  // then see it and are discarded by deliverInput.
  stopping_ = true;
  releaseHandOffs(false);
  worker_.post([this, completion] { doCleanup(completion); });
}

void BluetoothHIDClientManager::start(const std::string& address, const Completion& completion) {
  worker_.post([this, address, completion] { doStart(address, completion); });
}

void BluetoothHIDClientManager::stop(const Completion& completion) {
  worker_.post([this, completion] { doStop(completion); });
}

void BluetoothHIDClientManager::pauseConnection() {
  // Both steps run in one job. Cancelling also bumps the generation, so an expiry already posted
  // does nothing.
  worker_.post([this] {
    suspendConnection();
    cancelIdleTimer();
  });
}

void BluetoothHIDClientManager::resumeConnection(const Completion& completion) {
  worker_.post([this, completion] {
    // While a clean-up is pending, resume reports success without connecting.
    if (stopping_) {
      VLT_LOG(kLogDebug, "stopping");
      completion(boost::system::error_code());
      return;
    }
    // This also reports success when not started, when there is no client, or when the link is
    // already up.
    completion(reconnectIfNecessary());
  });
}

void BluetoothHIDClientManager::setIdleTimeout(uint64_t milliseconds) {
  worker_.post([this, milliseconds] {
    // For example, setIdleTimeout(30000) in state 2 arms a 30 s timer at once. In other states the
    // value waits for the next restart, which happens on reconnect or on sent input.
    if (milliseconds > 0) {
      idleTimerEnabled_ = true;
      idleTimeoutMs_ = milliseconds;
      if (state_ == kStarted) {
        restartIdleTimer();
      }
    } else {
      idleTimerEnabled_ = false;
      cancelIdleTimer();
    }
  });
}

void BluetoothHIDClientManager::setInputContext(boost::shared_ptr<IInputContext> context) {
  // inputContext_ is the only field written off the worker, so it is guarded against doStart
  // reading it.
  std::lock_guard<std::mutex> lock(contextMutex_);
  inputContext_ = std::move(context);
}

void BluetoothHIDClientManager::forceDisconnect() {
  worker_.post([this] {
    if (client_) {
      client_->forceDisconnect();
    }
  });
}

int BluetoothHIDClientManager::state() {
  return worker_.call([this] { return state_; });
}

// ---- jobs ---------------------------------------------------------------------------------

void BluetoothHIDClientManager::doInit(const Completion& completion) {
  // Only valid from stopped; calling it a second time fails with AlreadyStarted.
  if (state_ != kStopped) {
    VLT_LOG(kLogDebug, "client called start when already started, state:%d", state_);
    completion(HidErrors::code(HidErrors::AlreadyStarted));
    return;
  }
  IBluetoothSDPController& sdp = *dependencies_.sdpController;
  int32_t result = sdp.start();
  if (result != 0) {
    VLT_LOG(kLogError, "SDP failed to start:%d", result);
    state_ = kStopped;
    completion(HidErrors::code(HidErrors::SdpFailure));
    return;
  }
  result = sdp.addHIDDeviceRecord(kServiceName, kServiceDescription, kProviderName, kDeviceSubclass,
                                  kServiceRecordReportDescriptor.data(),
                                  static_cast<uint32_t>(kServiceRecordReportDescriptor.size()));
  if (result != 0) {
    VLT_LOG(kLogError, "SDP failed to add hid record:%d", result);
    // The SDP controller is stopped again, so a failed init leaves nothing running.
    sdp.stop();
    state_ = kStopped;
    completion(HidErrors::code(HidErrors::SdpHidRegistrationFailure));
    return;
  }
  state_ = kInitialized;
  completion(boost::system::error_code());
}

void BluetoothHIDClientManager::doStart(const std::string& address, const Completion& completion) {
  if (state_ != kInitialized) {
    VLT_LOG(kLogError, "not started, state=%d", state_);
    completion(HidErrors::code(HidErrors::InvalidState));
    return;
  }
  // A new client is made on each start; cleanupConnection drops the previous one.
  client_ = dependencies_.makeClient(configuration_);
  // The notice comes on the link's own thread, which the link's destruction joins: a slot that
  // let go of the manager there would wait for itself. The worker raises it instead.
  clientLinkDown_ = client_->onDisconnected.connect([this](boost::system::error_code error) {
    worker_.post([this, error] { onDisconnected(error); });
  });
  // Kept for reconnectIfNecessary, which connects to it later on demand.
  address_ = address;

  // The host's own keys ("osVersion", "apple") reach the sources too.
  KVStore sourceConfiguration(configuration_);
  sourceConfiguration.setKVStoreAt("input", kSourceFormat.getAsKVStore());
  {
    std::lock_guard<std::mutex> lock(contextMutex_);
    // Read under the lock, since setInputContext may replace it from any thread.
    sourceConfiguration.setContextAt(GenericInputSource::kInputContextKey, inputContext_);
  }
  source_ = dependencies_.makeSource(sourceConfiguration);
  // The chain is source -> proxy -> client. The proxy's callback sends each buffer into
  // handleInputProxy.
  proxy_ = boost::make_shared<IMediaElement::TemplateProxySimplified<IMediaElement>>(
      [this](boost::shared_ptr<IMediaBuffer> buffer) { handleInputProxy(buffer); },
      "BluetoothHIDClientManager");
  source_->registerTarget(proxy_);
  proxy_->registerTarget(client_);
  // Cleared and reopened before source_->start(), so the first buffer the source emits is
  // accepted.
  stopping_ = false;
  releaseHandOffs(true);
  source_->start();
  // Jobs posted by the new source's buffers run after this job, so they see kStarted.
  state_ = kStarted;
  completion(boost::system::error_code());
}

void BluetoothHIDClientManager::doStop(const Completion& completion) {
  if (state_ != kStarted) {
    VLT_LOG(kLogDebug, "client called disconnect while not connected, state=%d", state_);
    completion(HidErrors::code(HidErrors::InvalidState));
    return;
  }
  // The state is set before cleanupConnection. A buffer the source emits on the worker while being
  // stopped is then dropped by deliverInput's state check.
  state_ = kInitialized;
  cleanupConnection();
  completion(boost::system::error_code());
}

void BluetoothHIDClientManager::doCleanup(const Completion& completion) {
  // Runs from either state 1 or 2. In state 1 cleanupConnection finds nothing to drop, and the
  // record is still removed.
  if (state_ != kStopped) {
    cleanupConnection();
    IBluetoothSDPController& sdp = *dependencies_.sdpController;
    int32_t result = sdp.removeHIDDeviceRecord();
    if (result != 0) {
      VLT_LOG(kLogError, "failed deinit sdp:%d", result);
    }
    result = sdp.stop();
    if (result != 0) {
      VLT_LOG(kLogError, "failed deinit sdp:%d", result);
    }
    state_ = kStopped;
  } else {
    VLT_LOG(kLogDebug, "already stopped");
  }
  // During destruction the flag stays set, so input is still discarded after this last job.
  if (!destroying_) {
    stopping_ = false;
  }
  if (completion) {
    completion(boost::system::error_code());
  }
}

void BluetoothHIDClientManager::cleanupConnection() {
  cancelIdleTimer();
  // Input threads waiting on this worker must not wait while the source below joins them.
  releaseHandOffs(false);
  if (source_) {
    source_->stop();
    source_.reset();
    VLT_LOG(kLogDebug, "after stopping input provider");
  }
  proxy_.reset();
  if (client_) {
    // Disconnected first, so no link-down notice from this client reaches the worker after this
    // point.
    clientLinkDown_.disconnect();
    client_->disconnect();
    client_.reset();
  }
}

boost::system::error_code BluetoothHIDClientManager::reconnectIfNecessary() {
  // Does nothing and reports success unless started with a client whose link is down.
  if (state_ != kStarted || !client_ || client_->isConnected()) {
    return boost::system::error_code();
  }
  VLT_LOG(kLogDebug, "need to reconnect to hid");
  const boost::system::error_code error = client_->connect(address_);
  VLT_LOG(kLogDebug, "hid connect ec=%s", error.message().c_str());
  // A copy on the stack. If a slot of onError or onConnected destroys the manager, this copy still
  // tells so.
  const std::shared_ptr<std::atomic<bool>> alive = alive_;
  if (error) {
    onError(error);
  } else {
    onConnected();
  }
  if (!alive->load()) {
    return error;  // a slot let go of the manager: nothing of it is left to touch
  }
  // Restarted after both success and failure, so a failed attempt also leads to an idle expiry.
  restartIdleTimer();
  return error;
}

void BluetoothHIDClientManager::suspendConnection() {
  // Only a started, connected link is suspended. A repeated expiry or pause finds it already down
  // and returns.
  if (state_ != kStarted || !client_ || !client_->isConnected()) {
    return;
  }
  VLT_LOG(kLogDebug, "idle timer ran out");
  client_->disconnect();
  VLT_LOG(kLogDebug, "disconnected");
  if (source_) {
    source_->refresh();
  }
}

void BluetoothHIDClientManager::restartIdleTimer() {
  if (!idleTimerEnabled_) {
    return;
  }
  // Each restart takes a new generation, and the callback carries it. Example: the timer is armed
  // with 4 and then restarted with 5. The old expiry posts 4, 4 != 5, and it is ignored.
  const uint64_t generation = ++idleTimerGeneration_;
  // The callback may run on any thread, so it only posts the real work to the worker.
  idleTimer_->start(std::chrono::milliseconds(idleTimeoutMs_), [this, generation] {
    worker_.post([this, generation] { onIdleTimerExpired(generation); });
  });
}

void BluetoothHIDClientManager::cancelIdleTimer() {
  // Bumped even when no timer runs, so any expiry already posted compares unequal.
  ++idleTimerGeneration_;
  idleTimer_->cancel();
}

void BluetoothHIDClientManager::onIdleTimerExpired(uint64_t generation) {
  // An expiry already on its way when the timer was restarted or cancelled.
  if (generation != idleTimerGeneration_) {
    return;
  }
  suspendConnection();
}

// ---- input ----------------------------------------------------------------------------------

void BluetoothHIDClientManager::handleInputProxy(const boost::shared_ptr<IMediaBuffer>& buffer) {
  // Called from the worker, the buffer is delivered directly with no hand-off.
  if (worker_.inWorkerThread()) {
    // A source that emits while the worker stops it: waiting here would wait for itself.
    deliverInput(buffer);
    return;
  }
  // Shared by this thread, the job and pendingHandOffs_. The promise therefore lives on even after
  // this thread gives up waiting.
  auto handOff = std::make_shared<HandOff>();
  {
    std::lock_guard<std::mutex> lock(handOffMutex_);
    // Refused before doStart and from any releaseHandOffs(false) until the next start.
    if (!acceptingInput_) {
      if (stopping_) {
        VLT_LOG(kLogWarning, "Got an input event while stopping, discarding this event");
      }
      return;
    }
    pendingHandOffs_.push_back(handOff);
    ++inputThreadsWaiting_;
  }
  std::future<void> done = handOff->promise.get_future();
  worker_.post([this, buffer, handOff] {
    deliverInput(buffer);
    handOff->settle();
  });
  // On a timeout the job stays queued and may still send the buffer later. Only the waiting ends.
  const bool inTime = done.wait_for(dependencies_.handOffBound) == std::future_status::ready;
  if (!inTime) {
    VLT_LOG(kLogError, "waited too much, returning");
  }
  std::lock_guard<std::mutex> lock(handOffMutex_);
  // The entry may already be gone if releaseHandOffs swapped the list out.
  for (auto it = pendingHandOffs_.begin(); it != pendingHandOffs_.end(); ++it) {
    if (*it == handOff) {
      pendingHandOffs_.erase(it);
      break;
    }
  }
  // Under the lock: once it is released the destructor may go on and free the manager.
  if (--inputThreadsWaiting_ == 0) {
    inputThreadsLeft_.notify_all();
  }
}

void BluetoothHIDClientManager::deliverInput(const boost::shared_ptr<IMediaBuffer>& buffer) {
  if (stopping_) {
    VLT_LOG(kLogWarning, "Got an input event while stopping, discarding this event");
    return;
  }
  if (state_ != kStarted || !client_) {
    return;
  }
  const std::shared_ptr<std::atomic<bool>> alive = alive_;
  // A failed reconnect drops this buffer.
  if (reconnectIfNecessary()) {
    return;  // the error went out on onError; the next buffer tries again
  }
  if (!alive->load()) {
    return;  // let go of in onConnected: the buffer is dropped with the manager
  }
  // Each sent buffer pushes the idle expiry out by the full timeout.
  restartIdleTimer();
  client_->onFrame(buffer);
}

void BluetoothHIDClientManager::releaseHandOffs(bool acceptMore) {
  std::vector<std::shared_ptr<HandOff>> released;
  {
    std::lock_guard<std::mutex> lock(handOffMutex_);
    acceptingInput_ = acceptMore;
    // The list is swapped under the lock and settled outside it, so woken threads that take
    // handOffMutex_ on their way out do not wait on this call. Only doStart passes true.
    released.swap(pendingHandOffs_);
  }
  for (const auto& handOff : released) {
    handOff->settle();
  }
}

}  // namespace veltramonic
