/*
 * Tests the absolute mouse source by feeding it pointer events and reading the text records its
 * target collects. Positions are measured from the input surface's origin, clamped to its size,
 * scaled to 0..65535 and turned by the orientation angle. Clicks and touches capture the mouse
 * exclusively from the first press until the last release. Each test builds a Fixture, which
 * registers the target before starting the source with a fake context; the test then sets the
 * surface on that context and sends events.
 */
#include "core/input/sources/absolute_mouse_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/core/input/sources/recording_target.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using testing::FakeInputContext;
using testing::RecordingTarget;
using Records = std::vector<std::string>;

struct Fixture {
  Fixture() {
    source.registerTarget(target);
    // The target is registered before start, so every record the source produces reaches it.
    source.start(context);
  }
  boost::shared_ptr<FakeInputContext> context = boost::make_shared<FakeInputContext>();
  boost::shared_ptr<RecordingTarget> target = boost::make_shared<RecordingTarget>();
  AbsoluteMouseSource source;
};

TEST(AbsoluteMouseSource, NormalisesAndTurnsPositions) {
  struct Case {
    IInputContext::Rect surface;
    int32_t angle;
    int32_t x, y;
    const char* expected;
  };
  const IInputContext::Rect wide{100, 50, 1100, 650};  // 1000 x 600
  const IInputContext::Rect unit{0, 0, 65535, 65535};  // positions are their own normal
  // Worked numbers on wide: x 500 maps to 500 * 65535 / 1000 = 32767 and y 200 maps to 200 * 65535
  // / 600 = 21845. On unit at 90 degrees, (100,200) becomes (65535 - 200, 100).
  const Case cases[] = {
      {wide, 0, 1000, 600, "mouse 0 (65535,65535)"},  // the right and bottom edges
      {wide, 0, -5, -1, "mouse 0 (0,0)"},
      {wide, 0, 1500, 300, "mouse 0 (65535,32767)"},  // clamped, then integer division
      {wide, 0, 500, 200, "mouse 0 (32767,21845)"},
      {unit, 90, 100, 200, "mouse 0 (65335,100)"},
      {unit, 180, 100, 200, "mouse 0 (65435,65335)"},
      {unit, 270, 100, 200, "mouse 0 (200,65435)"},
      {wide, 45, 1500, 300, "mouse 0 (1000,300)"},  // unknown angle: clamped, not normalised
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so the records, angle and capture state never carry over.
    Fixture f;
    f.context->surface = c.surface;
    f.source.setOrientationAngle(c.angle);
    f.source.mouseMove(c.x, c.y, 0);
    EXPECT_EQ(f.target->records(), Records{c.expected})
        << "angle " << c.angle << " at (" << c.x << "," << c.y << ")";
  }
}

TEST(AbsoluteMouseSource, ClicksMovesAndWheelMakeMouseOrTouchRecords) {
  Fixture f;
  f.context->surface = {0, 0, 65535, 65535};
  f.source.mouseLButton(true, 10, 20, 0);
  f.source.mouseMove(11, 21, 0);
  f.source.mouseLButton(false, 12, 22, 0);
  f.source.touch(true, 30, 40, 3);
  f.source.touchMove(31, 41, 3);
  f.source.touch(false, 32, 42, 3);
  f.source.mouseWheel(true, 2);
  f.source.mouseWheel(false, 1);
  f.source.mouseRButton(true);  // an absolute phone has no right button
  f.source.rawMove(5, 5);       // nor relative moves
  // Action codes in the records are 0 move, 2 press, 1 release, 5 wheel up and 6 wheel down, with
  // the wheel amount in the y slot; the right button and the raw move add no record.
  EXPECT_EQ(
      f.target->records(),
      (Records{"mouse 2 (10,20)", "mouse 0 (11,21)", "mouse 1 (12,22)", "touch 2 id=3 (30,40)",
               "touch 0 id=3 (31,41)", "touch 1 id=3 (32,42)", "mouse 5 (0,2)", "mouse 6 (0,1)"}));
}

TEST(AbsoluteMouseSource, CapturesTheMouseFromTheFirstPressToTheLastRelease) {
  Fixture f;
  // A mouse press and a touch press overlap, and only the first of them captures.
  f.source.mouseLButton(true, 1, 1, 0);
  f.source.touch(true, 1, 1, 2);
  EXPECT_EQ(f.context->captures, 1);
  f.source.mouseLButton(false, 1, 1, 0);
  // The touch is still down, so releasing the mouse keeps the capture.
  EXPECT_EQ(f.context->releases, 0);
  f.source.touch(false, 1, 1, 2);
  EXPECT_EQ(f.context->releases, 1);
  f.source.mouseLButton(false, 1, 1, 0);  // a stray release does not release twice
  EXPECT_EQ(f.context->releases, 1);
}

// A collapsed window (width or height 0) drops the event with a log line.
TEST(AbsoluteMouseSource, AnEmptyInputSurfaceDropsTheEvent) {
  set_log_level(0);
  // The first surface has zero width, since its left equals its right; the second has zero height.
  for (const IInputContext::Rect surface :
       {IInputContext::Rect{10, 10, 10, 500}, IInputContext::Rect{10, 10, 500, 10}}) {
    Fixture f;
    f.context->surface = surface;
    f.source.mouseMove(5, 5, 0);
    f.source.mouseLButton(true, 5, 5, 0);
    f.source.touchMove(5, 5, 1);
    EXPECT_TRUE(f.target->records().empty());
  }
  // Checked once, after both surfaces have been tried.
  EXPECT_NE(testing::libraryLog().find("empty input surface"), std::string::npos);
}

// A context that calls back into the source while it is being called must not deadlock.
TEST(AbsoluteMouseSource, TheContextMayCallBackIntoTheSource) {
  struct ReentrantContext : FakeInputContext {
    AbsoluteMouseSource* source = nullptr;
    void setCaptureMouseExclusively() override {
      FakeInputContext::setCaptureMouseExclusively();
      // Calls back into the source from inside the capture that the left press triggers.
      source->mouseMove(1, 1, 0);
    }
  };
  auto context = boost::make_shared<ReentrantContext>();
  auto target = boost::make_shared<RecordingTarget>();
  AbsoluteMouseSource source;
  context->source = &source;
  context->surface = {0, 0, 65535, 65535};
  source.registerTarget(target);
  source.start(context);
  source.mouseLButton(true, 7, 7, 0);
  // The reentrant move is recorded before the press, so the capture happens before the press
  // record is sent.
  EXPECT_EQ(target->records(), (Records{"mouse 0 (1,1)", "mouse 2 (7,7)"}));
}

}  // namespace
}  // namespace veltramonic
