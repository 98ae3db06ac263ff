// Clicks through the HID service against the emulated phone in its own process: the host's
// remote mouse information reaches the relative mouse source through the service's
// configuration, and each click of a scripted path must land on the phone where the PC pointer
// was. The phone moves its cursor with its own pointer acceleration and says where each click
// landed, so the error is measured, not assumed.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/common/mac_address.h"
#include "core/input/hid/hid_input_client.h"
#include "core/input/sources/generic_input_source.h"
#include "platform/peer_map.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using testing::FakeInputContext;
using testing::PhoneLine;
using testing::PhoneProcess;

constexpr const char* kPhoneAddress = "00:11:22:33:44:55";
// The emulated phone's screen.
constexpr int kPhoneWidth = 1080;
constexpr int kPhoneHeight = 2400;
// Measured over the path below (README, "HID connection management"): every click lands on the
// pixel it aims at or one beside it (rounding of the surface-to-phone conversion). Two pixels
// leave room for that rounding on both axes; a phone cursor model that is off by a fraction of
// the screen misses by hundreds.
constexpr double kMedianTolerance = 2.0;
constexpr double kWorstTolerance = 3.0;
constexpr int kSpeedWindowMs = 40;

// What a host measures on the phone side: here only the phone's logical screen, reported
// when the relative mouse source starts the provider.
class ScreenInfo : public IRemoteMouseInfoProvider {
 public:
  ScreenInfo(int width, int height) : width_(width), height_(height) {}
  void start() override { onLogicalDimensionsChanged(width_, height_, 1.0, 0); }
  void stop() override {}

 private:
  const int width_;
  const int height_;
};

struct ClickErrors {
  double median = 0;
  double worst = 0;
  std::size_t landed = 0;
};

class HidClickPhone : public ::testing::Test {
 protected:
  // The phone measures its pointer's speed over the moves of the last 40 ms (Android's velocity
  // tracker takes a pointer that has not moved for 40 ms as stopped). With its default 100 ms,
  // the window equals the source's 100 ms park settle: a click's move then sometimes arrives
  // inside the park's window, takes the full acceleration and misses by a screen (2 of 7 runs,
  // one click each, 967 and 1597 px off).
  HidClickPhone() : phone_({"--hid-speed-window-ms", std::to_string(kSpeedWindowMs)}) {
    setenv(platform::kPeerMapVariable, phone_.peerMapPath().c_str(), 1);
  }
  ~HidClickPhone() override {
    service_.reset();
    unsetenv(platform::kPeerMapVariable);
  }

  error_code connect(boost::shared_ptr<IRemoteMouseInfoProvider> provider) {
    KVStore configuration;
    configuration.setContextAt(GenericInputSource::kRemoteMouseInfoKey, provider);
    service_ = std::make_unique<HidInputClient>(configuration);
    service_->setInputContext(context_);
    auto result = std::make_shared<std::promise<error_code>>();
    auto future = result->get_future();
    service_->connect(BluetoothPeer(CMacAddress(std::string(kPhoneAddress))),
                      [result](error_code error) { result->set_value(error); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  // Clicks at each point of a path over the input surface (its own coordinates) and compares
  // where the phone says each click landed with the PC pointer's place on the phone's screen.
  ClickErrors clickAlongPath() {
    const int width = context_->surface.right - context_->surface.left;
    const int height = context_->surface.bottom - context_->surface.top;
    struct Point {
      int x, y;
    };
    // Corners, edges, the middle and points between: long and short moves from the park
    // corner, both directions on both axes.
    const std::vector<Point> path{{500, 300}, {0, 0},     {1000, 600}, {1000, 0},  {0, 600},
                                  {250, 150}, {750, 450}, {999, 599},  {1, 1},     {120, 480},
                                  {880, 90},  {500, 1},   {3, 300},    {640, 360}, {333, 555}};
    std::vector<double> errors;
    for (const Point& p : path) {
      context_->onMouseClickDown(IInputContext::MOUSE_BUTTON_LEFT, p.x, p.y);
      context_->onMouseClickUp(IInputContext::MOUSE_BUTTON_LEFT, p.x, p.y);
      const PhoneLine click = phone_.waitFor("hid-click");
      if (click.kind != "hid-click")
        break;
      const double wantX = double(p.x) * kPhoneWidth / width;
      const double wantY = double(p.y) * kPhoneHeight / height;
      // The phone's screen ends at its last pixel.
      const double error = std::hypot(std::stod(click["x"]) - std::min(wantX, kPhoneWidth - 1.0),
                                      std::stod(click["y"]) - std::min(wantY, kPhoneHeight - 1.0));
      errors.push_back(error);
    }
    ClickErrors result;
    result.landed = errors.size();
    EXPECT_EQ(errors.size(), path.size()) << phone_.transcript();
    if (errors.empty())
      return result;
    std::sort(errors.begin(), errors.end());
    const std::size_t n = errors.size();
    result.median = n % 2 == 1 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2;
    result.worst = errors.back();
    return result;
  }

  PhoneProcess phone_;
  boost::shared_ptr<FakeInputContext> context_ = boost::make_shared<FakeInputContext>();
  std::unique_ptr<HidInputClient> service_;
};

TEST_F(HidClickPhone, ClicksLandWhereThePcPointerWas) {
  ASSERT_FALSE(connect(boost::make_shared<ScreenInfo>(kPhoneWidth, kPhoneHeight)));
  const ClickErrors errors = clickAlongPath();
  std::cout << "click error over " << errors.landed << " clicks: median " << errors.median
            << " px, worst " << errors.worst << " px\n";
  EXPECT_LE(errors.median, kMedianTolerance);
  EXPECT_LE(errors.worst, kWorstTolerance);
  EXPECT_GT(context_->locks, 0) << "each press locks the PC pointer";
}

TEST_F(HidClickPhone, AWrongLogicalSizeMakesTheClicksMiss) {
  // Two thirds of the phone's screen: the park corner and every target are off.
  ASSERT_FALSE(connect(boost::make_shared<ScreenInfo>(720, 1600)));
  const ClickErrors errors = clickAlongPath();
  std::cout << "with a wrong logical size: median " << errors.median << " px, worst "
            << errors.worst << " px\n";
  EXPECT_GT(errors.median, kMedianTolerance);
  EXPECT_GT(errors.worst, kWorstTolerance);
}

}  // namespace
}  // namespace veltramonic
