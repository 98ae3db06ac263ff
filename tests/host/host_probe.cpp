/*
 * Gives a host program a set of native calls to exercise: strings passed by reference and by
 * value, exceptions thrown across the call, and functions or signals invoked on freshly started
 * threads. Most thread helpers run their work on one new thread, join it, and return the caught
 * std::exception message, or an empty string if nothing was thrown. holdOnThread and releaseHeld
 * share one heap-allocated Held record, so only one hold exists at a time. InputSourceProbe wraps
 * a GenericInputSource. The logging functions at the end do nothing, so this code's log lines are
 * discarded.
 */
#include "host_probe.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/common/logging.h"
#include "core/input/sources/generic_input_source.h"

namespace probe {

std::string echoNarrow(const std::string& text) {
  return text;
}
std::string echoNarrowByValue(std::string text) {
  return text;
}
std::wstring echoWide(const std::wstring& text) {
  return text;
}
std::wstring echoWideByValue(std::wstring text) {
  return text;
}
int wideLength(const std::wstring& text) {
  return static_cast<int>(text.size());
}

int throwStandard(const std::string& what) {
  throw std::runtime_error(what);
  return 7;
}

int throwOther() {
  throw 42;
  return 7;
}

// Only std::exception is caught, so `failure` carries its what(). The caller blocks until the
// function returns, because the thread is joined before returning.
std::string callOnThread(const boost::function<void(int32_t, int32_t, std::string)>& function,
                         int32_t a, int32_t b, const std::string& c) {
  std::string failure;
  std::thread worker([&] {
    try {
      function(a, b, c);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  worker.join();
  return failure;
}

namespace {
// State shared by the held thread and releaseHeld. `release` is read only under `mutex`, so the
// waiter's predicate and the setter cannot race.
struct Held {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::thread thread;
};
Held* held = nullptr;
}  // namespace

// Releasing any earlier hold first joins and frees its thread, so `held` never refers to more than
// one live thread.
void holdOnThread(const boost::function<void(int32_t, int32_t, std::string)>& function) {
  releaseHeld();
  held = new Held;
  // The lambda captures the state pointer, not the global, so it keeps working on its own record.
  held->thread = std::thread([state = held, copy = function]() mutable {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->released.wait(lock, [state] { return state->release; });
    copy.clear();  // the last hold goes here, on this thread
  });
}

// The flag is set under the lock and then notified. The join must come before the delete, because
// the thread still reads `state`. Without a hold, this returns at once.
void releaseHeld() {
  if (held == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(held->mutex);
    held->release = true;
  }
  held->released.notify_one();
  held->thread.join();
  delete held;
  held = nullptr;
}

bool askBool(const boost::function<bool()>& function) {
  return function();
}

// A function-local static, created on first use and shared by every caller and thread.
boost::signals2::signal<void(int32_t, int32_t, std::string)>& probeSignal() {
  static boost::signals2::signal<void(int32_t, int32_t, std::string)> signal;
  return signal;
}

boost::signals2::signal<bool()>& probeBoolSignal() {
  static boost::signals2::signal<bool()> signal;
  return signal;
}

// Swapping each signal with a freshly built empty one leaves the shared signals with no connected
// slots.
void resetSignals() {
  boost::signals2::signal<void(int32_t, int32_t, std::string)> emptySignal;
  probeSignal().swap(emptySignal);
  boost::signals2::signal<bool()> emptyBoolSignal;
  probeBoolSignal().swap(emptyBoolSignal);
}

std::string raiseOnThread(int32_t a, int32_t b, const std::string& c) {
  std::string failure;
  std::thread([&] {
    try {
      probeSignal()(a, b, c);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }).join();
  return failure;
}

// Every worker emits `rounds` times with (t, round, c). For example, 4 threads and 10 rounds give
// 40 emissions. The result counts the emissions that threw a std::exception.
int raiseConcurrently(int32_t threads, int32_t rounds, const std::string& c) {
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int32_t round = 0; round < rounds; ++round) {
        try {
          probeSignal()(t, round, c);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  return failures;
}

std::string callWideOnThread(const boost::function<void(wstring_director)>& function,
                             const std::wstring& text) {
  std::string failure;
  std::thread([&] {
    try {
      function(text);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }).join();
  return failure;
}

// The entry is built on the worker thread, so the callback receives an object created off the
// caller's thread.
std::string raiseContactChangedOnThread(
    const boost::function<void(boost::shared_ptr<veltramonic::ContactEntry>,
                               veltramonic::ContactChange)>& callback,
    const std::string& handle, const std::wstring& name, veltramonic::ContactChange change) {
  std::string failure;
  std::thread([&] {
    try {
      auto entry = boost::make_shared<veltramonic::ContactEntry>();
      entry->handle = handle;
      entry->name = name;
      callback(entry, change);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }).join();
  return failure;
}

// The target is registered at construction, before any start().
InputSourceProbe::InputSourceProbe(const veltramonic::KVStore& configuration,
                                   const boost::shared_ptr<veltramonic::IInputContext>& context,
                                   const boost::shared_ptr<veltramonic::IMediaElement>& target)
    : source_(boost::make_shared<veltramonic::GenericInputSource>(configuration, context)) {
  source_->registerTarget(target);
}

void InputSourceProbe::start() {
  source_->start();
}

void InputSourceProbe::stop() {
  // The source drops its keyboard source here, whose release handles the keys still queued.
  source_->stop();
}

// Returns a raw new object; the caller owns it and must delete it.
ProbeService* makeNativeService() {
  return new ProbeService;
}
int askAnswer(ProbeService& service, int x) {
  return service.answer(x);
}
std::string askDescribe(ProbeService& service) {
  return service.describe();
}

}  // namespace probe

// The input sources above are the probe's own copy of the library's code. Their log lines are
// dropped: a second logger would write into the library's log file behind its back.
void tarnwell_log_fmt(int, const char*, const char*, ...) {}
void tarnwell_log_private_fmt(int, const char*, const char*, ...) {}
// Returns the signature text unchanged, with no shortening.
std::string veltramonic::qualifiedFunctionName(const char* prettyFunction) {
  return prettyFunction;
}
veltramonic::ScopedFunctionTrace::ScopedFunctionTrace(const char* function) : function_(function) {}
veltramonic::ScopedFunctionTrace::~ScopedFunctionTrace() {}
