/*
 * Tests the generic input source, which subscribes to an input context's signals, chooses a mouse
 * source on start and forwards mouse, pointer and key events. Fixture builds it from a
 * configuration carrying input type flags. It swaps the report-mode probe and the mouse source
 * maker for counting lambdas and registers a recording target. Tests can therefore see which mouse
 * source was asked for and, through ScriptMouse, every call it received as text. Stopping
 * disconnects the context signals, which the tests check through each signal's slot count.
 */
#include "core/input/sources/generic_input_source.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "core/input/sources/absolute_mouse_source.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/core/input/sources/recording_target.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using testing::FakeInputContext;
using testing::RecordingTarget;
using Records = std::vector<std::string>;

KVStore withFlags(int32_t typeFlags) {
  KVStore configuration;
  // Only the type flags vary; the other input format arguments are fixed.
  configuration.setKVStoreAt("input", InputFormat(0, 2, 0, typeFlags).getAsKVStore());
  return configuration;
}

// A mouse source that writes down what it is asked.
class ScriptMouse : public IMouseSource {
 public:
  // Ignores the target, since only the calls list is checked.
  void registerTarget(const boost::shared_ptr<IMediaElement>&) override {}
  void start(const boost::shared_ptr<IInputContext>&) override { calls.push_back("start"); }
  void stop() override { calls.push_back("stop"); }
  void killFocus() override { calls.push_back("killFocus"); }
  void mouseMove(int32_t x, int32_t y, uint32_t id) override { add("mouseMove", x, y, id); }
  void mouseLButton(bool down, int32_t x, int32_t y, uint32_t id) override {
    add(down ? "mouseLButton down" : "mouseLButton up", x, y, id);
  }
  void mouseRButton(bool down) override {
    calls.push_back(down ? "mouseRButton down" : "mouseRButton up");
  }
  void touchMove(int32_t x, int32_t y, uint32_t id) override { add("touchMove", x, y, id); }
  void touch(bool down, int32_t x, int32_t y, uint32_t id) override {
    add(down ? "touch down" : "touch up", x, y, id);
  }
  void rawMove(int32_t dx, int32_t dy) override { add("rawMove", dx, dy, 0); }
  void mouseWheel(bool up, int32_t amount) override {
    add(up ? "wheel up" : "wheel down", amount, 0, 0);
  }
  std::string getName() override { return "ScriptMouse"; }

  std::vector<std::string> calls;

 private:
  // Formats one call as "name a,b id=n"; the tests compare whole strings.
  void add(const char* what, int32_t a, int32_t b, uint32_t id) {
    calls.push_back(std::string(what) + " " + std::to_string(a) + "," + std::to_string(b) +
                    " id=" + std::to_string(id));
  }
};

struct Fixture {
  explicit Fixture(int32_t typeFlags, int reportMode = 2)
      : source(boost::make_shared<GenericInputSource>(withFlags(typeFlags), context)) {
    // Counts each probe so a test can tell whether the report mode was asked for at all.
    source->setReportModeProbe([this, reportMode] {
      ++probes;
      return reportMode;
    });
    // Records the requested name and returns the same ScriptMouse every time.
    source->setMouseSourceMaker([this](const std::string& name) -> boost::shared_ptr<IMouseSource> {
      made.push_back(name);
      return mouse;
    });
    source->registerTarget(target);
  }
  boost::shared_ptr<FakeInputContext> context = boost::make_shared<FakeInputContext>();
  boost::shared_ptr<RecordingTarget> target = boost::make_shared<RecordingTarget>();
  boost::shared_ptr<ScriptMouse> mouse = boost::make_shared<ScriptMouse>();
  boost::shared_ptr<GenericInputSource> source;
  std::vector<std::string> made;
  int probes = 0;
};

TEST(GenericInputSource, ChoosesTheMouseSourceByTypeFlagsAndReportMode) {
  struct Case {
    int32_t typeFlags;
    int reportMode;
    std::vector<std::string> made;
    int probes;
  };
  // Flag bit 1 picks the absolute source without probing. Flag 2 alone probes, and report mode 2
  // yields the default source (empty name) while any other mode yields the absolute one. Flags 0
  // make no mouse source at all.
  const Case cases[] = {
      {1, 2, {"absolute_mouse"}, 0},
      {3, 2, {"absolute_mouse"}, 0},  // the absolute flag wins without asking the HID client
      {2, 2, {""}, 1},                // the default mouse source: the relative one
      {2, 0, {"absolute_mouse"}, 1},  // any other report mode: absolute
      {0, 2, {}, 0},
  };
  for (const auto& c : cases) {
    Fixture f(c.typeFlags, c.reportMode);
    f.source->start();
    EXPECT_EQ(f.made, c.made) << "typeFlags " << c.typeFlags << ", mode " << c.reportMode;
    EXPECT_EQ(f.probes, c.probes) << "typeFlags " << c.typeFlags;
  }
}

TEST(GenericInputSource, WithoutAMouseSourceLogsAndStillTypes) {
  set_log_level(0);
  Fixture f(0);
  f.source->start();
  // With no mouse source the move is dropped, yet the key still reaches the target.
  f.context->onAbsoluteMouseMove(1, 1);
  f.context->onKeyDown(0x41, 0x1E);
  EXPECT_EQ(f.target->waitFor(1), Records{"key down ch=0x1e extra=0xffffffff"});
  EXPECT_NE(testing::libraryLog().find("No suitable mouse source"), std::string::npos);
}

TEST(GenericInputSource, ContextSignalsDriveTheMouseSource) {
  Fixture f(1);
  f.source->start();
  f.context->onAbsoluteMouseMove(10, 20);
  f.context->onMouseClickDown(IInputContext::MOUSE_BUTTON_LEFT, 11, 21);
  f.context->onMouseClickUp(IInputContext::MOUSE_BUTTON_LEFT, 12, 22);
  f.context->onMouseClickDown(IInputContext::MOUSE_BUTTON_RIGHT, 0, 0);
  f.context->onMouseClickUp(IInputContext::MOUSE_BUTTON_RIGHT, 0, 0);
  f.context->onMouseClickDown(IInputContext::MOUSE_BUTTON_MIDDLE, 0, 0);  // nothing
  f.context->onRelativeMouseMove(-3, 4);
  f.context->onRelativeMouseWheel(2);
  f.context->onRelativeMouseWheel(-1);
  // Losing focus on the surface becomes killFocus on the mouse source.
  f.context->onInputSurfaceLostFocus();
  // Pointer positions are screen positions: the surface starts at (100, 50).
  f.context->onPointerDown(IInputContext::POINTER_TYPE_TOUCH, 5, 150, 80, true);
  f.context->onPointerUpdate(IInputContext::POINTER_TYPE_PEN, 5, 160, 90, true);
  f.context->onPointerUp(IInputContext::POINTER_TYPE_TOUCH, 5, 170, 100, true);
  f.context->onPointerDown(IInputContext::POINTER_TYPE_OTHER, 6, 150, 80, true);  // ignored
  // Touch and pen both become touch calls that carry the pointer id; (150,80) less the origin
  // (100,50) gives 50,30.
  EXPECT_EQ(f.mouse->calls,
            (std::vector<std::string>{
                "start", "mouseMove 10,20 id=0", "mouseLButton down 11,21 id=0",
                "mouseLButton up 12,22 id=0", "mouseRButton down", "mouseRButton up",
                "rawMove -3,4 id=0", "wheel up 2,0 id=0", "wheel down -1,0 id=0", "killFocus",
                "touch down 50,30 id=5", "touchMove 60,40 id=5", "touch up 70,50 id=5"}));

  // After stop, the move and the key reach nothing. The mouse's last call is stop, and both
  // signals have no slots left.
  f.source->stop();
  f.context->onAbsoluteMouseMove(1, 1);
  f.context->onKeyDown(0x41, 0x1E);
  EXPECT_EQ(f.mouse->calls.back(), "stop");
  EXPECT_EQ(f.context->onAbsoluteMouseMove.num_slots(), 0u);
  EXPECT_EQ(f.context->onKeyDown.num_slots(), 0u);
}

TEST(GenericInputSource, PointerEventsNeedTheWindowStateAndAPosition) {
  struct WindowState : IWindowState {
    bool focused = false;
    bool hovered = false;
    bool getFocued() override { return focused; }
    bool getHovered() override { return hovered; }
  };
  set_log_level(0);
  Fixture f(1);
  auto window = boost::make_shared<WindowState>();
  f.source->setWindowState(window);
  f.source->start();
  // Neither hovered nor focused, so the pointer is dropped.
  f.context->onPointerDown(IInputContext::POINTER_TYPE_TOUCH, 1, 100, 50, true);  // not focused
  window->hovered = true;
  // Hovered alone is enough for id 2 to pass; (100,50) is the surface origin, so it maps to 0,0.
  f.context->onPointerDown(IInputContext::POINTER_TYPE_PEN, 2, 100, 50, true);
  window->focused = true;
  f.context->onPointerDown(IInputContext::POINTER_TYPE_TOUCH, 3, 100, 50, true);
  // When the fake context cannot convert the screen position, the pointer is dropped and an error
  // is logged.
  f.context->convertible = false;
  f.context->onPointerDown(IInputContext::POINTER_TYPE_TOUCH, 4, 100, 50, true);
  EXPECT_EQ(f.mouse->calls,
            (std::vector<std::string>{"start", "touch down 0,0 id=2", "touch down 0,0 id=3"}));
  EXPECT_NE(testing::libraryLog().find("Unable to get pointer client position."),
            std::string::npos);
}

TEST(GenericInputSource, TheAbsoluteMouseAndTheKeyboardReachTheTarget) {
  Fixture f(1);
  // A real AbsoluteMouseSource replaces ScriptMouse, so the move arrives as a target record; on
  // the unit surface (7,8) stays unchanged.
  f.source->setMouseSourceMaker(
      [](const std::string&) { return boost::make_shared<AbsoluteMouseSource>(); });
  f.context->surface = {0, 0, 65535, 65535};
  f.source->start();
  f.context->onAbsoluteMouseMove(7, 8);
  f.context->onKeyDown(0x10, 0x2A);
  f.context->onInputSurfaceDestroyed();  // releases Shift
  EXPECT_EQ(f.target->waitFor(3), (Records{"mouse 0 (7,8)", "key down ch=0x2a extra=0xffffffff",
                                           "key up ch=0x2a extra=0xffffffff"}));
}

TEST(GenericInputSource, WithoutAContextItDoesNotStart) {
  set_log_level(0);
  // A null context.
  auto source = boost::make_shared<GenericInputSource>(withFlags(1), nullptr);
  source->start();
  EXPECT_NE(testing::libraryLog().find("No input context, not starting"), std::string::npos);
}

// A target that calls back into the source from inside a handler (registering another target,
// stopping it) must not deadlock: the handlers hold no lock while they call out.
TEST(GenericInputSource, ATargetMayCallBackIntoTheSource) {
  struct Reentrant : RecordingTarget {
    GenericInputSource* source = nullptr;
    void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override {
      RecordingTarget::onFrame(buffer);
      // Registers another target and stops the source from inside onFrame; if the handler held a
      // lock here, the test would hang.
      source->registerTarget(boost::make_shared<IMediaElement::Dummy>());
      source->stop();
    }
  };
  Fixture f(1);
  auto target = boost::make_shared<Reentrant>();
  target->source = f.source.get();
  f.source->setMouseSourceMaker(
      [](const std::string&) { return boost::make_shared<AbsoluteMouseSource>(); });
  f.source->registerTarget(target);
  f.source->start();
  f.context->onAbsoluteMouseMove(7, 8);
  // There is one record, and the stop call has disconnected the move signal.
  EXPECT_EQ(target->records().size(), 1u);
  EXPECT_EQ(f.context->onAbsoluteMouseMove.num_slots(), 0u);
}

}  // namespace
}  // namespace veltramonic
