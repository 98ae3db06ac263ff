#pragma once

// A Bluetooth session that reconnects by itself: after a failed attempt, or after the link
// drops while the host wants the session up, it waits and tries again, the waits taken from a
// list of intervals (milliseconds) whose last value repeats for every further attempt. Every
// attempt's result reaches the callback of the host's last connect. Everything but the four
// IBluetoothService operations is the wrapped session's, unchanged.
//
// Runs on the session's own worker thread; the session type provides, to derived classes:
//   IoWorker& ioWorker();   its worker (jobs and the timer run there)
//   void teardown();        ends its work: once it returns no job of the session runs any more
//                           (called twice, by this class's destructor and by the session's own)
// and a constructor taking the extra arguments given after the intervals.
//
// Deliberate departures from the reconnector as first written:
// - An empty interval list is refused at construction (std::invalid_argument): the wait before
//   an attempt would index an empty list.
// - Each armed wait has a number, and the handler of a wait that was cancelled or replaced
//   does nothing: a late handler of an old wait neither clears the flag of the wait armed
//   after it nor makes an extra attempt.
// - retryConnect clears the wait flag along with cancelling the wait, and a connect while a
//   wait is armed cancels that wait (the new connect's attempt supersedes it).
// - The destructor stops the session's worker before its own members go, so that no job of the
//   session reaches the reconnector's overrides while it is half destroyed; the host hears of
//   no attempt once destruction has begun.
// - A connect that finds the session already connected (ServiceErrors::AlreadyConnected) is
//   reported but not retried: the session is up, and each retry would only fail the same way,
//   on every interval, for ever. A later link loss reconnects as usual.
//
// Instances: SmsReconnectable (core/bt/map/sms_reconnectable.h). The phone-book session's is
// declared the same way, next to that session.

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/bt/common/bluetooth_peer.h"
#include "core/bt/common/bluetooth_service.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"

namespace veltramonic {

// The waits of a reconnector made without a list (milliseconds): 1 s, 5 s, then every 30 s.
std::vector<uint32_t> defaultReconnectIntervals();

// Throws std::invalid_argument for an empty list, else returns it.
std::vector<uint32_t> checkedReconnectIntervals(std::vector<uint32_t> intervals);

template <class Service, class Peer, class Timer = boost::asio::steady_timer>
class AutoReconnector : public Service {
 public:
  using Completion = IBluetoothService::Completion;

  AutoReconnector() : AutoReconnector(defaultReconnectIntervals()) {}

  template <class... ServiceArguments>
  explicit AutoReconnector(std::vector<uint32_t> intervals, ServiceArguments&&... arguments)
      : Service(std::forward<ServiceArguments>(arguments)...),
        intervals_(checkedReconnectIntervals(std::move(intervals))),
        timer_(this->ioWorker().context()) {
    VLT_TRACE_FUNCTION();
  }

  ~AutoReconnector() override {
    VLT_TRACE_FUNCTION();
    alive_->store(false);
    // From here on the session's jobs find nobody; once its worker has stopped, the members
    // below are touched by this thread alone.
    this->teardown();
  }

  AutoReconnector(const AutoReconnector&) = delete;
  AutoReconnector& operator=(const AutoReconnector&) = delete;

  void connect(const BluetoothPeer& peer, const Completion& callback) override {
    VLT_LOG(kLogInfo, "");
    // Copied here: the caller's peer may be gone by the time the job runs.
    boost::shared_ptr<Peer> copy = boost::make_shared<Peer>(peer);
    post([copy, callback](AutoReconnector& self) {
      self.retryCount_ = 0;
      self.reconnectEnabled_ = true;
      self.connectCallback_ = callback;
      self.peer_ = copy;
      self.cancelWait();
      self.attempt();
    });
  }

  void disconnect(const Completion& callback) override {
    VLT_LOG(kLogInfo, "");
    post([callback](AutoReconnector& self) {
      self.reconnectEnabled_ = false;
      self.cancelWait();
      self.peer_.reset();
      self.Service::disconnect(callback);
    });
  }

  // The flags are cleared in a job; the session drops the link on the caller's thread, as its
  // own forceDisconnect does. The peer is kept.
  void forceDisconnect(const Completion& callback) override {
    VLT_TRACE_FUNCTION();
    post([](AutoReconnector& self) {
      self.reconnectEnabled_ = false;
      self.cancelWait();
    });
    Service::forceDisconnect(callback);
  }

  void dispatchOnDisconnected(const boost::system::error_code& error) override {
    if (this->ioWorker().inWorkerThread()) {
      if (alive_->load()) {
        onLinkLost(error, alive_);
      }
      return;
    }
    post([error](AutoReconnector& self) { self.onLinkLost(error, self.alive_); });
  }

  // Skips the wait in progress: the next attempt starts at once. Without a wait, nothing.
  void retryConnect() {
    post([](AutoReconnector& self) {
      if (!self.timerPending_ || !self.reconnectEnabled_) {
        return;
      }
      ++self.retryCount_;
      self.cancelWait();
      self.attempt();
    });
  }

 private:
  using Alive = std::shared_ptr<std::atomic<bool>>;

  // Runs `job` on the session's worker, unless destruction has begun by then.
  template <class Job>
  void post(Job job) {
    this->ioWorker().post([self = this, alive = alive_, job = std::move(job)]() mutable {
      if (alive->load()) {
        job(*self);
      }
    });
  }

  // One attempt of the session's own connect with the stored peer.
  void attempt() {
    Service::connect(*peer_, [self = this, alive = alive_](boost::system::error_code result) {
      if (alive->load()) {
        self->handleConnect(result, alive);
      }
    });
  }

  void handleConnect(const boost::system::error_code& result, const Alive& alive) {
    VLT_LOG(kLogInfo, "ec=%s", result.message().c_str());
    // A copy: the host may connect again from inside its callback.
    const Completion callback = connectCallback_;
    if (callback) {
      callback(result);
    }
    if (!alive->load()) {
      return;  // the host let go of the reconnector in its callback
    }
    if (result && reconnectEnabled_ &&
        result != ServiceErrors::code(ServiceErrors::AlreadyConnected)) {
      startTimer();
    }
  }

  // `alive` by value: a slot of the signal may destroy the reconnector.
  void onLinkLost(const boost::system::error_code& error, Alive alive) {
    ::tarnwell_log_fmt(kLogInfo, VLT_LOG_TAG, "%s onDisconnected called, ec=%d",
                       VLT_FUNCTION_NAME(), error.value());
    if (!reconnectEnabled_) {
      return;  // a disconnection the host asked for is not reported
    }
    Service::dispatchOnDisconnected(error);
    if (!alive->load()) {
      return;
    }
    retryCount_ = 0;
    startTimer();
  }

  void startTimer() {
    const uint32_t interval = intervals_[std::min<size_t>(retryCount_, intervals_.size() - 1)];
    VLT_LOG(kLogInfo, "interval=%u ms, retried count=%u", interval, retryCount_);
    cancelWait();
    timerPending_ = true;
    const uint64_t wait = ++waitNumber_;
    timer_.expires_after(std::chrono::milliseconds(interval));
    timer_.async_wait([self = this, alive = alive_, wait](const boost::system::error_code& ec) {
      if (alive->load()) {
        self->onTimer(ec, wait);
      }
    });
  }

  void onTimer(const boost::system::error_code& ec, uint64_t wait) {
    VLT_LOG(kLogInfo, "ec=%s", ec.message().c_str());
    if (wait != waitNumber_) {
      return;  // cancelled, or replaced by a later wait
    }
    timerPending_ = false;
    if (ec) {
      return;
    }
    ++retryCount_;
    timer_.cancel();
    if (reconnectEnabled_) {
      attempt();
    }
  }

  // Disarms the wait in hand, if any; its handler then does nothing. A timer that cannot be
  // cancelled throws boost::system::system_error "cancel: ...".
  void cancelWait() {
    timerPending_ = false;
    ++waitNumber_;
    timer_.cancel();
  }

  // Worker-thread state.
  const std::vector<uint32_t> intervals_;
  uint32_t retryCount_ = 0;
  bool reconnectEnabled_ = false;
  bool timerPending_ = false;
  uint64_t waitNumber_ = 0;
  Completion connectCallback_;
  boost::shared_ptr<Peer> peer_;
  Timer timer_;
  // Cleared when destruction begins; jobs and handlers hold their own reference.
  const Alive alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace veltramonic
