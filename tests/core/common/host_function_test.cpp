#include "core/common/host_function.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/common/host_state.h"

namespace veltramonic {
namespace {

// A host implementation as the binding's directors present it.
struct FakeImpl {
  int pins = 0;
  int unpins = 0;
  bool releaseOnUnpin = false;
  int* deleted = nullptr;
  ~FakeImpl() {
    if (deleted != nullptr) {
      ++*deleted;
    }
  }
  void pin() { ++pins; }
  bool unpin() {
    ++unpins;
    return releaseOnUnpin;
  }
};

TEST(HostFunction, PinsOnceAndUnpinsWithTheLastCopy) {
  int deleted = 0;
  FakeImpl kept;
  {
    auto owner = pinHostObject(&kept);
    auto copy = owner;
    EXPECT_EQ(kept.pins, 1);
    owner.reset();
    EXPECT_EQ(kept.unpins, 0);
  }
  EXPECT_EQ(kept.unpins, 1);

  auto* released = new FakeImpl;
  released->releaseOnUnpin = true;
  released->deleted = &deleted;
  pinHostObject(released).reset();
  EXPECT_EQ(deleted, 1);  // unpin answered true: the library deleted it
  EXPECT_THROW(pinHostObject(static_cast<FakeImpl*>(nullptr)), std::invalid_argument);
}

// A host failure goes back to a caller from the host; on a library thread the call gives its
// default result. Other exceptions are not host failures and pass through.
TEST(HostFunction, CallHostContainsHostFailuresOnLibraryThreads) {
  const auto fails = []() -> int { throw HostFailure("InvalidOperationException: boom"); };
  EXPECT_EQ(callHost(fails), 0);
  EXPECT_NO_THROW(callHost([]() -> void { throw HostFailure("x"); }));
  EXPECT_EQ(callHost([] { return std::string("answer"); }), "answer");
  EXPECT_THROW(callHost([]() -> int { throw std::logic_error("library"); }), std::logic_error);
  {
    HostCallScope fromHost;
    EXPECT_TRUE(HostCallScope::active());
    try {
      callHost(fails);
      ADD_FAILURE() << "no exception inside a host call";
    } catch (const HostFailure& e) {
      EXPECT_STREQ(e.what(), "InvalidOperationException: boom");
    }
    // The scope marks its own thread only.
    bool activeElsewhere = true;
    std::thread([&] { activeElsewhere = HostCallScope::active(); }).join();
    EXPECT_FALSE(activeElsewhere);
  }
  EXPECT_FALSE(HostCallScope::active());
}

// After the host's runtime has shut down (a one-way switch: each case runs in a child).
TEST(HostFunctionDeathTest, AfterTheHostExitedNothingCallsIntoIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeImpl impl;
        auto owner = pinHostObject(&impl);
        int calls = 0;
        markHostExited();
        owner.reset();  // a late release: ignored
        const int result = callHost([&] { return ++calls; });
        bool refusedFromHost = false;
        try {
          HostCallScope fromHost;
          callHost([&] { return ++calls; });
        } catch (const HostFailure&) {
          refusedFromHost = true;
        }
        bool pinRefused = false;
        try {
          pinHostObject(&impl);
        } catch (const HostFailure&) {
          pinRefused = true;
        }
        std::exit(impl.unpins == 0 && calls == 0 && result == 0 && refusedFromHost && pinRefused &&
                          impl.pins == 1
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veltramonic
