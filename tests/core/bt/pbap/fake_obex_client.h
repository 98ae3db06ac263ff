/*
 * Implements IObexClient inside the test process, and every future it returns is already
 * satisfied. connect marks the client connected and answers with connectCode. get parses the type
 * and application parameter headers into a FakeRequest, records it under the mutex, wakes any
 * waiters, waits while the gate is held, and then asks the responder. A client that is not
 * connected at that point answers null instead. hold, release, waitForRequests and the recording
 * share one mutex and one condition variable. close also opens the gate, so a thread held in get
 * is released at once.
 */
#pragma once

// An OBEX client that answers in the test's own process: every request is recorded (name,
// type, application parameters) and answered by the test's responder on the requesting
// thread. A gate can hold the answers back, which makes a session's worker busy at a moment
// the test chooses.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/bt/obex/i_obex_client.h"
#include "core/bt/obex/obex_header.h"

namespace veltramonic::testing {

// Bounds both the held gate in get and waitForRequests, so a test that forgets release() still
// finishes after this long instead of hanging.
constexpr std::chrono::seconds kFakePatience{20};

struct FakeRequest {
  std::string name;
  std::string type;
  // Application parameters by tag, values as sent (big-endian).
  std::map<uint8_t, std::vector<uint8_t>> parameters;
  // The whole header value as received, kept so tests can compare the exact bytes, including their
  // order and any repeated tag.
  std::vector<uint8_t> rawParameters;

  // A 1-, 2-, 4- or 8-byte parameter as a number; -1 when absent.
  int64_t number(uint8_t tag) const {
    // Folds the value bytes big-endian: {0x01, 0x2C} gives (1 << 8) | 0x2C = 300. An empty value
    // gives 0, not -1.
    const auto found = parameters.find(tag);
    if (found == parameters.end()) {
      return -1;
    }
    int64_t value = 0;
    for (uint8_t byte : found->second) {
      value = (value << 8) | byte;
    }
    return value;
  }
  std::string text(uint8_t tag) const {
    const auto found = parameters.find(tag);
    return found == parameters.end() ? std::string()
                                     : std::string(found->second.begin(), found->second.end());
  }
};

// An empty body leaves response->body unset rather than pointing at an empty vector.
inline ObexResponsePtr fakeAnswer(const std::string& body, uint32_t code = 0x20) {
  auto response = boost::make_shared<ObexResponse>();
  response->responseCode = code;
  if (!body.empty()) {
    response->body = boost::make_shared<std::vector<uint8_t>>(body.begin(), body.end());
  }
  return response;
}

class FakeObexClient : public IObexClient {
 public:
  using Responder = std::function<ObexResponsePtr(const FakeRequest&)>;

  explicit FakeObexClient(Responder responder) : responder_(std::move(responder)) {}

  // Sets connected_ before answering, and uses connectCode so a test can make the connection fail
  // by changing the code first.
  ObexResponseFuture connect(const ObexHeaderList&) override {
    connected_ = true;
    return ready(fakeAnswer("", connectCode));
  }
  void disconnect() override { connected_ = false; }
  bool isConnected() override { return connected_; }
  ObexResponseFuture get(const std::string& name, const ObexHeaderList& headers,
                         uint64_t) override {
    FakeRequest request;
    request.name = name;
    for (const auto& header : headers) {
      // Only type and application parameter headers are read; every other header kind is ignored.
      if (const auto* type = dynamic_cast<const ObexTypeHeader*>(header.get())) {
        request.type = type->getType();
      } else if (dynamic_cast<const ObexApplicationParametersHeader*>(header.get())) {
        request.rawParameters = header->copyValue();
        const auto& raw = request.rawParameters;
        // Walks tag, length, value triples: {0x07,0x01,0x01,0x05,0x02,0x01,0x2C} gives tag 7 = {1}
        // at offset 0 and tag 5 = {1,0x2C} at offset 3, then stops at offset 7. A repeated tag
        // keeps its last value in the map.
        for (size_t at = 0; at + 2 <= raw.size(); at += 2 + raw[at + 1]) {
          request.parameters[raw[at]] =
              std::vector<uint8_t>(raw.begin() + at + 2, raw.begin() + at + 2 + raw[at + 1]);
        }
      }
    }
    {
      // The request is recorded and waiters are woken before the gate wait, so waitForRequests
      // sees a held request while its thread is still blocked.
      std::unique_lock<std::mutex> lock(mutex_);
      requests_.push_back(request);
      changed_.notify_all();
      // A held gate keeps the requesting thread here until the test opens it.
      changed_.wait_for(lock, kFakePatience, [&] { return !held_; });
    }
    // Checked after the gate, so a close() during a hold makes the held request come back null.
    if (!connected_) {
      return ready(nullptr);
    }
    return ready(responder_(request));
  }
  ObexResponseFuture put(const std::string&, const ObexHeaderList&, uint64_t) override {
    return ready(nullptr);
  }
  // Records each folder list and always reports success.
  bool setPath(const std::vector<std::string>& folders) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(folders);
    return true;
  }
  void setServiceUuid(const GUID&) override {}
  int32_t getChannel() override { return -1; }
  // Opens the gate as well, so a request held in get does not wait out the full patience after the
  // link is closed.
  void close() override {
    connected_ = false;
    release();
  }
  // The timeout is ignored, since every future from this client is already ready.
  ObexResponsePtr tryGetObexResponse(ObexResponseFuture& future, int) override {
    return future.get();
  }
  ObexResponsePtr tryGetTextObexResponse(ObexResponseFuture& future, int) override {
    return future.get();
  }

  // Holds every later request until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits (bounded) until `count` requests have come.
  bool waitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kFakePatience, [&] { return requests_.size() >= count; });
  }
  // Returns a copy taken under the lock, safe to read while requests keep arriving.
  std::vector<FakeRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::vector<std::string>> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

  // Read only inside connect(), so a test must set it before connecting.
  uint32_t connectCode = 0x20;

 private:
  static ObexResponseFuture ready(ObexResponsePtr response) {
    std::promise<ObexResponsePtr> promise;
    promise.set_value(std::move(response));
    return promise.get_future();
  }

  Responder responder_;
  // Atomic because request threads read it outside the mutex, while connect, disconnect and close
  // write it.
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<FakeRequest> requests_;
  std::vector<std::vector<std::string>> paths_;
};

}  // namespace veltramonic::testing
