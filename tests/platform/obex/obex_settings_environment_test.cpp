// The engine settings of a client made from an address, read from the environment.

#include "platform/obex/obex_settings_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace platform {
namespace {

using namespace std::chrono_literals;

const char* const kVariables[] = {kObexInactivityVariable, kObexRequestVariable, kObexCloseVariable,
                                  kObexMaxBodyVariable, kObexKeepaliveVariable};

class ObexSettingsEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps routine logging quiet; the unreadable-value messages checked below are still written
    // at this level.
    set_log_level(kLogError);
    // Clears every variable before each test, so that values left by an earlier test or by the
    // shell cannot change the result.
    for (const char* variable : kVariables) {
      unsetenv(variable);
    }
  }
};

TEST_F(ObexSettingsEnvironment, NothingSetKeepsTheDefaults) {
  const ObexSettings defaults;
  const ObexSettings read = obexSettingsFromEnvironment();
  EXPECT_EQ(read.inactivityTimeout, defaults.inactivityTimeout);
  EXPECT_EQ(read.requestTimeout, defaults.requestTimeout);
  EXPECT_EQ(read.closeTimeout, defaults.closeTimeout);
  EXPECT_EQ(read.maxBodySize, defaults.maxBodySize);
  EXPECT_TRUE(read.keepalive.enabled);
  // The defaults notice a vanished peer within about 30 s.
  EXPECT_LE(defaults.keepalive.idle + defaults.keepalive.interval * defaults.keepalive.count, 30s);
}

TEST_F(ObexSettingsEnvironment, EachVariableSetsItsSetting) {
  setenv(kObexInactivityVariable, "1500", 1);
  setenv(kObexRequestVariable, "90000", 1);
  setenv(kObexCloseVariable, "250", 1);
  setenv(kObexMaxBodyVariable, "1048576", 1);
  // The keepalive value is idle, interval and count, comma-separated, with idle and interval in
  // seconds.
  setenv(kObexKeepaliveVariable, "12,4,3", 1);
  const ObexSettings read = obexSettingsFromEnvironment();
  EXPECT_EQ(read.inactivityTimeout, 1500ms);
  EXPECT_EQ(read.requestTimeout, 90000ms);
  EXPECT_EQ(read.closeTimeout, 250ms);
  EXPECT_EQ(read.maxBodySize, 1048576u);
  EXPECT_TRUE(read.keepalive.enabled);
  EXPECT_EQ(read.keepalive.idle, 12s);
  EXPECT_EQ(read.keepalive.interval, 4s);
  EXPECT_EQ(read.keepalive.count, 3);

  setenv(kObexKeepaliveVariable, "off", 1);
  EXPECT_FALSE(obexSettingsFromEnvironment().keepalive.enabled);
}

TEST_F(ObexSettingsEnvironment, UnreadableValuesKeepTheDefaultAndAreLogged) {
  struct Case {
    const char* variable;
    const char* value;
  };
  // Only plain positive decimals are accepted: no zero, sign, unit, exponent or leading space,
  // nothing above a day for the request timeout, and for keepalive exactly three non-empty fields
  // within range.
  const Case cases[] = {
      {kObexInactivityVariable, "0"},
      {kObexInactivityVariable, "-5"},
      {kObexInactivityVariable, "10s"},
      {kObexInactivityVariable, " 10"},
      {kObexRequestVariable, "99999999999999999999999"},
      {kObexRequestVariable, "86400001"},  // above a day
      {kObexMaxBodyVariable, "1e6"},
      {kObexKeepaliveVariable, "10,5"},
      {kObexKeepaliveVariable, "10,5,0"},
      {kObexKeepaliveVariable, "10,5,4,1"},
      {kObexKeepaliveVariable, "10,,4"},
      {kObexKeepaliveVariable, "32768,5,4"},
      {kObexKeepaliveVariable, "10,5,128"},
      {kObexKeepaliveVariable, "on"},
  };
  const ObexSettings defaults;
  for (const Case& bad : cases) {
    SCOPED_TRACE(std::string(bad.variable) + "=" + bad.value);
    setenv(bad.variable, bad.value, 1);
    const ObexSettings read = obexSettingsFromEnvironment();
    EXPECT_EQ(read.inactivityTimeout, defaults.inactivityTimeout);
    EXPECT_EQ(read.requestTimeout, defaults.requestTimeout);
    EXPECT_EQ(read.maxBodySize, defaults.maxBodySize);
    // Even a bad keepalive value leaves keepalive on rather than turning it off.
    EXPECT_TRUE(read.keepalive.enabled);
    EXPECT_EQ(read.keepalive.idle, defaults.keepalive.idle);
    EXPECT_EQ(read.keepalive.count, defaults.keepalive.count);
    const std::string log = veltramonic::testing::libraryLog();
    EXPECT_NE(log.find(std::string(bad.variable) + "=\"" + bad.value + "\" cannot be read"),
              std::string::npos)
        << log;
    // Unset again so the next case starts from the defaults, since each case compares every
    // setting against them.
    unsetenv(bad.variable);
  }
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
