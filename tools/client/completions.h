#pragma once

// The completions of one library operation, handed over from the session's thread to the
// client's, which waits for them with a bound. Held through a shared pointer by the callbacks,
// which may outlive a wait that gave up.

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bt/common/bluetooth_service.h"
#include "core/common/mac_address.h"
#include "tools/client/exit_codes.h"
#include "tools/client/failure_text.h"

namespace veltramonic::client {

template <class Result>
class Completions {
 public:
  static std::shared_ptr<Completions> make() { return std::make_shared<Completions>(); }

  void add(Result result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
    changed_.notify_all();
  }
  // The first `count` results, or nothing when they do not come within `patience`.
  std::optional<std::vector<Result>> wait(size_t count, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return results_.size() >= count; })) {
      return std::nullopt;
    }
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
};

// Asks once (`ask` takes the completion) and waits for the answer, a value and an error code.
// A failure, or no answer within `patience`, throws the ClientError of a failed request that
// names `what`.
template <class Value, class Ask>
Value awaitAnswer(const std::string& what, std::chrono::milliseconds patience, Ask ask) {
  auto done = Completions<std::pair<Value, boost::system::error_code>>::make();
  ask([done](Value value, boost::system::error_code error) {
    done->add({std::move(value), error});
  });
  const auto result = done->wait(1, patience);
  if (!result) {
    failRequest(what, boost::asio::error::timed_out);
  }
  if (result->front().second) {
    failRequest(what, result->front().second);
  }
  return result->front().first;
}

// The same for an operation that answers with an error code alone. `connecting` makes a
// failure the ClientError of a failed connect.
template <class Ask>
void awaitDone(const std::string& what, std::chrono::milliseconds patience, Ask ask,
               bool connecting = false) {
  auto done = Completions<boost::system::error_code>::make();
  ask([done](boost::system::error_code error) { done->add(error); });
  const auto result = done->wait(1, patience);
  const boost::system::error_code error =
      result ? result->front() : boost::system::error_code(boost::asio::error::timed_out);
  if (error && connecting) {
    throw ClientError(connectExitCode(error), explainFailure(what, error));
  }
  if (error) {
    failRequest(what, error);
  }
}

// Connects `service` to the phone at `address`; a failure names `what`.
inline void connectService(IBluetoothService& service, const std::string& address,
                           const std::string& what, std::chrono::milliseconds patience) {
  awaitDone(
      what, patience,
      [&](const auto& done) { service.connect(BluetoothPeer(CMacAddress(address)), done); }, true);
}

// Says goodbye to the phone, waiting at most `patience`; the outcome changes nothing.
inline void disconnectService(IBluetoothService& service, std::chrono::milliseconds patience) {
  auto done = Completions<boost::system::error_code>::make();
  service.disconnect([done](boost::system::error_code error) { done->add(error); });
  done->wait(1, patience);
}

}  // namespace veltramonic::client
