/*
 * Runs HID connect, disconnect and connection control as tasks on one worker thread, one at a time
 * in posting order, and makes the manager's callback-driven init, start and cleanup block on that
 * thread until they complete. A connect runs init and then start for the peer's address. When a
 * remote SDP refresh has been requested, it first connects a separate client and unplugs its
 * virtual cable. The request is used up by the next connect. The manager's connected and
 * disconnected signals are forwarded to this client's own handlers.
 */
#include "core/input/hid/hid_input_client.h"

#include <boost/make_shared.hpp>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/input/hid/bluetooth_hid_client.h"
#include "core/input/hid/bluetooth_hid_client_manager.h"

namespace veltramonic {
namespace {

// Addresses are ASCII hex and ':'.
std::string narrowAddress(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

// Runs one manager operation and waits for its completion. A completion that can never come
// (the manager's worker has ended) reads as InvalidState.
template <class Operation>
boost::system::error_code waitFor(Operation operation) {
  // The promise is shared with the completion: if every copy of the completion is destroyed
  // without being run, the promise goes with it and get throws broken_promise, which is caught
  // below.
  auto result = std::make_shared<std::promise<boost::system::error_code>>();
  std::future<boost::system::error_code> future = result->get_future();
  operation([result](boost::system::error_code error) { result->set_value(error); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return HidErrors::code(HidErrors::InvalidState);
  }
}

HidInputClient::Settings withDefaults(HidInputClient::Settings settings) {
  if (!settings.makeRefreshClient) {
    // The default builds a fresh IBluetoothHIDClient through the component factory each time a
    // refresh runs.
    settings.makeRefreshClient = [](const KVStore& configuration) {
      return OSALFactory().create<IBluetoothHIDClient>("", configuration);
    };
  }
  return settings;
}

}  // namespace

HidInputClient::HidInputClient(const KVStore& configuration)
    : HidInputClient(configuration, boost::make_shared<BluetoothHIDClientManager>(configuration),
                     Settings()) {}

HidInputClient::HidInputClient(const KVStore& configuration,
                               boost::shared_ptr<BluetoothHIDClientManager> manager,
                               Settings settings)
    : configuration_(configuration),
      settings_(withDefaults(std::move(settings))),
      manager_(std::move(manager)),
      worker_("HidInputClientIoThread", IoWorker::RunLoop::kSafe) {
  // Both handlers capture this; the destructor disconnects them so the manager cannot call into a
  // destroyed client.
  managerConnected_ = manager_->onConnected.connect([this] {
    VLT_LOG(kLogDebug, "onConnected");
    onConnected();
  });
  managerDisconnected_ = manager_->onDisconnected.connect([this](boost::system::error_code error) {
    VLT_LOG(kLogError, "onDisconnected - %s", error.message().c_str());
    dispatchOnDisconnected(error);
  });
}

HidInputClient::~HidInputClient() {
  // The worker is stopped before the signal connections are dropped.
  teardown();
  managerConnected_.disconnect();
  managerDisconnected_.disconnect();
}

void HidInputClient::teardown() {
  worker_.stopNow();
}

void HidInputClient::connect(const BluetoothPeer& peer, const Completion& callback) {
  // The address is converted on the caller's thread and copied into the task, so the peer object
  // need not outlive the call.
  const std::string address = narrowAddress(peer.address().getStdStringAddress());
  worker_.post([this, address, callback] {
    boost::system::error_code result;
    // exchange(false) reads the request and clears it at once, so two refresh requests followed by
    // two connects refresh only on the first.
    if (remoteSdpRefresh_.exchange(false)) {
      // The refresh result goes only to onHidSdpRefresh; start runs whether or not the refresh
      // worked, and the callback gets the start result.
      onHidSdpRefresh(refreshHidSdpRecords(address));
      result = startHID(address);
      // The pause holds the worker, so the callback and every task posted after it wait too.
      std::this_thread::sleep_for(settings_.sdpRefreshPause);
    } else {
      result = startHID(address);
    }
    callback(result);
  });
}

void HidInputClient::disconnect(const Completion& callback) {
  worker_.post([this, callback] { callback(stopHID()); });
}

void HidInputClient::forceDisconnect(const Completion& callback) {
  worker_.post([this, callback] {
    // The callback always reports success; the manager's forceDisconnect returns nothing here.
    manager_->forceDisconnect();
    callback(boost::system::error_code());
  });
}

void HidInputClient::pauseConnection() {
  worker_.post([this] { manager_->pauseConnection(); });
}

void HidInputClient::resumeConnection(const Completion& callback) {
  // The callback goes to the manager itself, so it completes when the manager calls it, not when
  // this task ends.
  worker_.post([this, callback] { manager_->resumeConnection(callback); });
}

void HidInputClient::setIdleTimeout(uint64_t milliseconds) {
  VLT_LOG(kLogDebug, "ms=%llu", static_cast<unsigned long long>(milliseconds));
  worker_.post([this, milliseconds] { manager_->setIdleTimeout(milliseconds); });
}

void HidInputClient::setInputContext(const boost::shared_ptr<IInputContext>& context) {
  VLT_LOG(kLogDebug, "context=%p", static_cast<void*>(context.get()));
  // Unlike the other calls this one is not posted, so it reaches the manager on the caller's
  // thread straight away.
  manager_->setInputContext(context);
}

void HidInputClient::setHidRemoteSdpRefresh(bool refresh) {
  remoteSdpRefresh_ = refresh;
}

boost::system::error_code HidInputClient::startHID(const std::string& address) {
  boost::system::error_code error =
      waitFor([this](const BluetoothHIDClientManager::Completion& done) { manager_->init(done); });
  if (error) {
    VLT_LOG(kLogError, "failed to init HID, ec=%s", error.message().c_str());
    return error;
  }
  // Start runs only when init succeeded; capturing address by reference is fine because the lambda
  // is called inside waitFor.
  error = waitFor([this, &address](const BluetoothHIDClientManager::Completion& done) {
    manager_->start(address, done);
  });
  if (error) {
    VLT_LOG(kLogError, "failed starting HID, ec=%s", error.message().c_str());
  }
  return error;
}

boost::system::error_code HidInputClient::stopHID() {
  const boost::system::error_code error = waitFor(
      [this](const BluetoothHIDClientManager::Completion& done) { manager_->cleanup(done); });
  // The line is logged whatever cleanup reported, and its error is returned unchanged.
  VLT_LOG(kLogInfo, "HID disconnected");
  return error;
}

boost::system::error_code HidInputClient::refreshHidSdpRecords(const std::string& address) {
  // The client lives only for this refresh and is released when the function returns.
  const boost::shared_ptr<IBluetoothHIDClient> client = settings_.makeRefreshClient(configuration_);
  boost::system::error_code error = client->connect(address);
  if (error) {
    VLT_LOG(kLogDebug, "failed connecting to hid=%s", address.c_str());
    return error;
  }
  // The unplug is tried only after a successful connect, and its result is what the refresh
  // reports.
  error = client->virtualCableUnplug();
  VLT_LOG(kLogDebug, "virtual cable unplug result=%s", error.message().c_str());
  return error;
}

}  // namespace veltramonic
