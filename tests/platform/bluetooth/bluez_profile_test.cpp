#include "platform/bluetooth/bluez_profile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "core/common/logging.h"
#include "tests/platform/bluetooth/fake_bluez.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own, with a private bus and a stand-in BlueZ of its own.

namespace veltramonic {
namespace platform {
namespace {

using testing_support::FakeBluez;
using testing_support::FakeBluezControl;
using testing_support::PrivateBus;

// Bounds every wait for a handler call or for a descriptor to become readable.
constexpr std::chrono::milliseconds kBound{20000};
const std::string kPath = "/org/veltramonic/test_profile";
const std::string kDevice = "/org/bluez/hci0/dev_00_11_22_AA_BB_CC";

// Counts occurrences, overlaps included: the search resumes one character after each match, so
// "aaa" holds "aa" twice.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// Sets a channel and no PSM; the registration test checks that no PSM option is sent.
BluezProfileOptions mnsOptions() {
  BluezProfileOptions options;
  options.uuid = "00001133-0000-1000-8000-00805f9b34fb";
  options.name = "MAP-MNS";
  options.channel = 17;
  options.serviceRecord =
      "<record><attribute id=\"0x0100\"><text value=\"x\" /></attribute></record>";
  return options;
}

// What the handlers saw, waited for under a bound.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> devices;
  std::vector<std::optional<std::uint64_t>> addresses;
  std::vector<int> descriptors;
  std::vector<std::string> disconnections;
  std::vector<std::string> losses;

  // Checks the predicate under the mutex; each handler notifies after recording. Returns false
  // when kBound passes first.
  template <class Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return predicate(*this); });
  }

  // Descriptors the handler took belong to Seen and are closed here. Seen is declared before each
  // profile, so it outlives the handlers that capture it.
  ~Seen() {
    for (int descriptor : descriptors) {
      ::close(descriptor);
    }
  }
};

// `take` decides whether newConnection keeps the descriptor or closes it at once. It also returns
// that choice, which decides whether the connection is accepted or rejected.
BluezProfile::Handlers recordingHandlers(Seen& seen, bool take = true) {
  BluezProfile::Handlers handlers;
  handlers.newConnection = [&seen, take](const std::string& device,
                                         std::optional<std::uint64_t> address, int descriptor) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.devices.push_back(device);
    seen.addresses.push_back(address);
    if (take) {
      seen.descriptors.push_back(descriptor);
    } else {
      ::close(descriptor);
    }
    seen.changed.notify_all();
    return take;
  };
  handlers.requestDisconnection = [&seen](const std::string& device) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.disconnections.push_back(device);
    seen.changed.notify_all();
  };
  handlers.lost = [&seen](const std::string& why) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.losses.push_back(why);
    seen.changed.notify_all();
  };
  return handlers;
}

// The address comes only from a final "dev_" part with six hex pairs, in either case. Fewer pairs,
// or a further path part, give nullopt.
TEST(BluezProfile, DevicePathsGiveTheirAddress) {
  EXPECT_EQ(deviceAddressFromPath("/org/bluez/hci0/dev_00_11_22_AA_BB_CC"), 0x001122AABBCCull);
  EXPECT_EQ(deviceAddressFromPath("/org/bluez/hci1/dev_ff_ee_dd_cc_bb_aa"), 0xFFEEDDCCBBAAull);
  EXPECT_EQ(deviceAddressFromPath("/org/bluez/hci0"), std::nullopt);
  EXPECT_EQ(deviceAddressFromPath("/org/bluez/hci0/dev_00_11_22_AA_BB"), std::nullopt);
  EXPECT_EQ(deviceAddressFromPath("/org/bluez/hci0/dev_00_11_22_AA_BB_CC/fd0"), std::nullopt);
}

TEST(BluezProfile, RegistersWithItsOptionsAndUnregistersAtTeardown) {
  // Lowers the threshold so the info-level "unregistered" line reaches the library log counted
  // below.
  set_log_level(kLogInfo);
  PrivateBus bus;
  FakeBluez bluez(bus.address(), "accept");
  FakeBluezControl control(bus.address());
  Seen seen;
  // Starts at a failure value, so seeing None afterwards proves registerProfile wrote it.
  BluezProfileFailure failure = BluezProfileFailure::NoAnswer;
  auto profile = BluezProfile::registerProfile({bus.address()}, kPath, mnsOptions(),
                                               recordingHandlers(seen), &failure);
  ASSERT_TRUE(profile);
  EXPECT_EQ(failure, BluezProfileFailure::None);
  EXPECT_TRUE(profile->registered());

  const Json::Value registered = control.state()["registered"][kPath];
  ASSERT_TRUE(registered.isObject()) << control.state();
  EXPECT_EQ(registered["uuid"].asString(), "00001133-0000-1000-8000-00805f9b34fb");
  const Json::Value& options = registered["options"];
  EXPECT_EQ(options["Name"].asString(), "MAP-MNS");
  EXPECT_EQ(options["Role"].asString(), "server");
  EXPECT_EQ(options["Channel"].asInt(), 17);
  EXPECT_FALSE(options.isMember("PSM"));
  EXPECT_TRUE(options["RequireAuthentication"].asBool());
  EXPECT_FALSE(options["RequireAuthorization"].asBool());
  EXPECT_FALSE(options["AutoConnect"].asBool());
  EXPECT_EQ(options["ServiceRecord"].asString(), mnsOptions().serviceRecord);

  // Destroying the profile must unregister it exactly once, with one log line saying so.
  profile.reset();
  const Json::Value after = control.state();
  EXPECT_FALSE(after["registered"].isMember(kPath)) << after;
  ASSERT_EQ(after["unregistered"].size(), 1u) << after;
  EXPECT_EQ(after["unregistered"][0].asString(), kPath);
  EXPECT_EQ(count(testing::libraryLog(), "BlueZ profile 'MAP-MNS' unregistered"), 1u);
}

TEST(BluezProfile, HandsOverEachConnectionsDescriptor) {
  PrivateBus bus;
  FakeBluez bluez(bus.address(), "accept");
  FakeBluezControl control(bus.address());
  Seen seen;
  BluezProfileFailure failure{};
  auto profile = BluezProfile::registerProfile({bus.address()}, kPath, mnsOptions(),
                                               recordingHandlers(seen), &failure);
  ASSERT_TRUE(profile);

  // Returns the phone's end of a new link, whose other end BlueZ hands to the profile.
  const int phone = control.connect(kPath, kDevice);
  ASSERT_GE(phone, 0);
  // newConnection may run after connect returns, so the test waits for it within kBound.
  ASSERT_TRUE(seen.waitFor([](Seen& s) { return s.descriptors.size() == 1; }));
  EXPECT_EQ(seen.devices[0], kDevice);
  EXPECT_EQ(seen.addresses[0], 0x001122AABBCCull);
  // The descriptor handed over is the other end of the phone's link, both ways.
  ASSERT_EQ(::write(phone, "ping", 4), 4);
  char got[8] = {};
  ASSERT_TRUE(testing_support::waitReadable(seen.descriptors[0], kBound));
  ASSERT_EQ(::read(seen.descriptors[0], got, sizeof(got)), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  ASSERT_EQ(::write(seen.descriptors[0], "pong", 4), 4);
  ASSERT_TRUE(testing_support::waitReadable(phone, kBound));
  ASSERT_EQ(::read(phone, got, sizeof(got)), 4);
  EXPECT_EQ(std::string(got, 4), "pong");
  EXPECT_EQ(control.state()["connections"][0]["result"].asString(), "accepted");

  // BlueZ's request reaches the requestDisconnection handler with the device path.
  control.requestDisconnection(kPath, kDevice);
  ASSERT_TRUE(seen.waitFor([](Seen& s) { return s.disconnections.size() == 1; }));
  EXPECT_EQ(seen.disconnections[0], kDevice);
  ::close(phone);
}

TEST(BluezProfile, AConnectionTheHandlerDoesNotTakeIsRejected) {
  PrivateBus bus;
  FakeBluez bluez(bus.address(), "accept");
  FakeBluezControl control(bus.address());
  Seen seen;
  BluezProfileFailure failure{};
  auto profile = BluezProfile::registerProfile({bus.address()}, kPath, mnsOptions(),
                                               recordingHandlers(seen, false), &failure);
  ASSERT_TRUE(profile);
  const int phone = control.connect(kPath, kDevice);
  EXPECT_EQ(control.state()["connections"][0]["result"].asString(), "org.bluez.Error.Rejected");
  // Nobody holds the PC's end any more: the phone reads the end of the link.
  ASSERT_TRUE(testing_support::waitReadable(phone, kBound));
  char byte = 0;
  // A read of 0 is end of file: no open copy of the PC's end remains.
  EXPECT_EQ(::read(phone, &byte, 1), 0);
  ::close(phone);
}

TEST(BluezProfile, RegistrationFailuresAreReportedAtOnceWithOneLine) {
  set_log_level(kLogInfo);
  struct Case {
    const char* name;
    const char* mode;  // of the stand-in; nullptr: no BlueZ on the bus
    bool busThere;
    BluezProfileFailure expected;
    const char* logged;
  };
  // "absent" runs a bus without the daemon, and "no bus" points at a socket path that does not
  // exist.
  const Case cases[] = {
      {"absent", nullptr, true, BluezProfileFailure::DaemonAbsent, "is not on the bus"},
      {"refusing", "refuse", true, BluezProfileFailure::Refused, "org.bluez.Error.NotPermitted"},
      {"silent", "silent", true, BluezProfileFailure::NoAnswer, "did not answer"},
      {"no bus", nullptr, false, BluezProfileFailure::BusUnreachable, "cannot be reached"},
  };
  for (const Case& c : cases) {
    const std::string before = testing::libraryLog();
    PrivateBus bus;
    std::optional<FakeBluez> bluez;
    if (c.mode != nullptr) {
      bluez.emplace(bus.address(), c.mode);
    }
    const std::string address =
        c.busThere ? bus.address() : "unix:path=" + testing::processTempDir() + "/no_bus_here";
    Seen seen;
    // Starts at None, so each expected failure value proves it was written.
    BluezProfileFailure failure = BluezProfileFailure::None;
    // A short bound: the silent daemon is waited for that long.
    const BluezProfileSettings settings{address, std::chrono::milliseconds(300)};
    auto profile = BluezProfile::registerProfile(settings, kPath, mnsOptions(),
                                                 recordingHandlers(seen), &failure);
    EXPECT_FALSE(profile) << c.name;
    EXPECT_EQ(failure, c.expected) << c.name;
    // Takes only the log lines written during this case.
    const std::string lines = testing::libraryLog().substr(before.size());
    // Exactly one "not registered" line per failure, whatever its cause.
    EXPECT_EQ(count(lines, "not registered"), 1u) << c.name << ": " << lines;
    EXPECT_NE(lines.find(c.logged), std::string::npos) << c.name << ": " << lines;
  }
}

TEST(BluezProfile, BlueZVanishingOrReleasingEndsTheRegistration) {
  // The three ways the registration can be lost while the profile is alive.
  enum class Way { BluezVanishes, BusVanishes, Released };
  for (Way way : {Way::BluezVanishes, Way::BusVanishes, Way::Released}) {
    PrivateBus bus;
    FakeBluez bluez(bus.address(), "accept");
    FakeBluezControl control(bus.address());
    Seen seen;
    BluezProfileFailure failure{};
    auto profile = BluezProfile::registerProfile({bus.address()}, kPath, mnsOptions(),
                                                 recordingHandlers(seen), &failure);
    ASSERT_TRUE(profile);
    const char* why = nullptr;
    switch (way) {
      case Way::BluezVanishes:
        bluez.vanish();
        why = "BlueZ left the bus";
        break;
      case Way::BusVanishes:
        bus.vanish();
        why = "the bus connection ended";
        break;
      case Way::Released:
        control.release(kPath);
        why = "BlueZ released it";
        break;
    }
    ASSERT_TRUE(seen.waitFor([](Seen& s) { return !s.losses.empty(); })) << why;
    // rfind at position 0 checks that the loss reason begins with the expected phrase.
    EXPECT_EQ(seen.losses[0].rfind(why, 0), 0u) << seen.losses[0];
    EXPECT_FALSE(profile->registered());
    // Teardown does not wait for a daemon that is gone, nor unregister what BlueZ dropped.
    profile.reset();
    // Teardown after a loss must not report a second one.
    EXPECT_EQ(seen.losses.size(), 1u);
    if (way == Way::Released) {
      // A profile BlueZ released is not unregistered again.
      EXPECT_EQ(control.state()["unregistered"].size(), 0u);
    }
  }
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
