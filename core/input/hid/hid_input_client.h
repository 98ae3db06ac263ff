#pragma once

// The HID service object the host creates: makes the PC a HID device of the phone through a
// BluetoothHIDClientManager. Every operation returns at once and finishes on the worker thread
// "HidInputClientIoThread", which waits there for the manager's completions.

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/bt/common/bluetooth_service.h"
#include "core/common/io_worker.h"
#include "core/common/kv_store.h"

namespace veltramonic {

class BluetoothHIDClientManager;
class IBluetoothHIDClient;
class IInputContext;

class HidInputClient : public IBluetoothService {
 public:
  using VoidSignal = boost::signals2::signal<void()>;

  struct Settings {
    // How long connect waits after refreshing the phone's HID records, so the phone has
    // dropped its old record before the new link comes up.
    std::chrono::milliseconds sdpRefreshPause{3000};
    // Makes the client the refresh connects and unplugs; default: the factory's
    // "IBluetoothHIDClient" with the configuration.
    std::function<boost::shared_ptr<IBluetoothHIDClient>(const KVStore&)> makeRefreshClient;
  };

  explicit HidInputClient(const KVStore& configuration);
  HidInputClient(const KVStore& configuration, boost::shared_ptr<BluetoothHIDClientManager> manager,
                 Settings settings);
  ~HidInputClient() override;

  HidInputClient(const HidInputClient&) = delete;
  HidInputClient& operator=(const HidInputClient&) = delete;

  void connect(const BluetoothPeer& peer, const Completion& callback) override;
  void disconnect(const Completion& callback) override;
  void forceDisconnect(const Completion& callback) override;

  virtual void pauseConnection();
  virtual void resumeConnection(const Completion& callback);
  virtual void setIdleTimeout(uint64_t milliseconds);
  virtual void setInputContext(const boost::shared_ptr<IInputContext>& context);
  // The next connect first makes the phone refresh the HID records it holds for this PC.
  virtual void setHidRemoteSdpRefresh(bool refresh);

  // The steps of connect and disconnect, synchronous: they wait for the manager, so call them
  // on a thread that may block (connect and disconnect run them on the worker).
  // init then start; the first failure is logged and returned.
  virtual boost::system::error_code startHID(const std::string& address);
  // cleanup; always succeeds.
  virtual boost::system::error_code stopHID();
  // Makes the phone drop and fetch again the HID records it holds for this PC: connects a
  // fresh HID client and unplugs its virtual cable.
  virtual boost::system::error_code refreshHidSdpRecords(const std::string& address);

  // Stops the worker at once (queued jobs are dropped). A second call does nothing.
  virtual void teardown();

  // The HID link came up (raised on the manager's worker).
  VoidSignal onConnected;
  // The result of a remote SDP refresh (raised on "HidInputClientIoThread").
  ErrorSignal onHidSdpRefresh;

 private:
  const KVStore configuration_;
  Settings settings_;
  const boost::shared_ptr<BluetoothHIDClientManager> manager_;
  std::atomic<bool> remoteSdpRefresh_{false};
  // After the manager: disconnected before it can go.
  boost::signals2::scoped_connection managerConnected_;
  boost::signals2::scoped_connection managerDisconnected_;
  IoWorker worker_;
};

}  // namespace veltramonic
