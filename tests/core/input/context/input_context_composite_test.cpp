/*
 * Tests InputContextComposite, which re-raises the signals of a main context and of named
 * secondary contexts as its own, and sends system operations to the main context. SignalCounts
 * subscribes to all fifteen of the composite's signals and counts deliveries by name. raiseAll
 * fires each signal of one underlying context once. The cases cover forwarding with arguments,
 * routing operations to the main context, exceptions when no main context is set, replacing and
 * removing contexts by identifier, and disconnection when the composite is destroyed.
 */
#include "core/input/context/input_context_composite.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using testing::FakeInputContext;

// Counts what reaches each of the composite's signals.
struct SignalCounts {
  explicit SignalCounts(IInputContext& context) {
    // The outer lambda captures the signal's name and returns a generic slot that accepts any
    // argument list, so one helper fits every signal signature. An entry in seen exists only once
    // its signal has arrived, so the map's size counts the distinct signals that came through.
    auto count = [this](const char* name) { return [this, name](auto&&...) { ++seen[name]; }; };
    connections.emplace_back(context.onKeyDown.connect(count("onKeyDown")));
    connections.emplace_back(context.onKeyUp.connect(count("onKeyUp")));
    connections.emplace_back(context.onMouseClickDown.connect(count("onMouseClickDown")));
    connections.emplace_back(context.onMouseClickUp.connect(count("onMouseClickUp")));
    connections.emplace_back(context.onAbsoluteMouseMove.connect(count("onAbsoluteMouseMove")));
    connections.emplace_back(context.onRelativeMouseWheel.connect(count("onRelativeMouseWheel")));
    connections.emplace_back(context.onRelativeMouseMove.connect(count("onRelativeMouseMove")));
    connections.emplace_back(context.onPointerDown.connect(count("onPointerDown")));
    connections.emplace_back(context.onPointerUp.connect(count("onPointerUp")));
    connections.emplace_back(context.onPointerUpdate.connect(count("onPointerUpdate")));
    connections.emplace_back(
        context.onInputSurfaceLostFocus.connect(count("onInputSurfaceLostFocus")));
    connections.emplace_back(
        context.onInputSurfaceDestroyed.connect(count("onInputSurfaceDestroyed")));
    connections.emplace_back(
        context.onLogicalDimensionsChanged.connect(count("onLogicalDimensionsChanged")));
    connections.emplace_back(context.onRotationChanged.connect(count("onRotationChanged")));
    connections.emplace_back(context.onTextComposed.connect(count("onTextComposed")));
  }
  std::map<std::string, int> seen;
  // Each scoped_connection disconnects its slot when SignalCounts is destroyed, so no slot is left
  // pointing into a dead counter.
  std::vector<boost::signals2::scoped_connection> connections;
};

// Raises every signal of `context` once.
void raiseAll(IInputContext& context) {
  // The argument values only need to fit each signal's signature; the counting tests only check
  // that every signal fires once.
  context.onKeyDown(0x41, 0x1E);
  context.onKeyUp(0x41, 0x1E);
  context.onMouseClickDown(IInputContext::MOUSE_BUTTON_LEFT, 1, 2);
  context.onMouseClickUp(IInputContext::MOUSE_BUTTON_LEFT, 1, 2);
  context.onAbsoluteMouseMove(3, 4);
  context.onRelativeMouseWheel(1);
  context.onRelativeMouseMove(5, 6);
  context.onPointerDown(IInputContext::POINTER_TYPE_TOUCH, 7, 8, 9, true);
  context.onPointerUp(IInputContext::POINTER_TYPE_TOUCH, 7, 8, 9, true);
  context.onPointerUpdate(IInputContext::POINTER_TYPE_TOUCH, 7, 8, 9, true);
  context.onInputSurfaceLostFocus();
  context.onInputSurfaceDestroyed();
  context.onLogicalDimensionsChanged(1080, 2340, 2.5, 40);
  context.onRotationChanged(2);
  context.onTextComposed(L"\u00e9");
}

TEST(InputContextComposite, ReRaisesEverySignalOfEachContextWithItsArguments) {
  InputContextComposite composite;
  auto main = boost::make_shared<FakeInputContext>();
  auto second = boost::make_shared<FakeInputContext>();
  composite.setMainInputContext(main);
  composite.addSecondaryContext("overlay", second);
  // The counter listens on the composite, not on the fakes, so every count is a forwarded signal.
  SignalCounts counts(composite);

  raiseAll(*main);
  raiseAll(*second);
  // Fifteen distinct names means every signal got through. Each name seen twice means once from
  // the main context and once from the secondary.
  ASSERT_EQ(counts.seen.size(), 15u);
  for (const auto& [name, times] : counts.seen) {
    EXPECT_EQ(times, 2) << name;
  }

  std::vector<double> scales;
  // Here the arguments are checked, not just the count: 1080 by 2340, scale 2.5 and inset 40 must
  // arrive unchanged, the double included.
  composite.onLogicalDimensionsChanged.connect([&](int w, int h, double scale, int inset) {
    scales = {double(w), double(h), scale, double(inset)};
  });
  std::wstring text;
  composite.onTextComposed.connect([&](std::wstring composed) { text = composed; });
  second->onLogicalDimensionsChanged(1080, 2340, 2.5, 40);
  // A character outside the basic plane followed by "x" checks that the wide string passes through
  // whole.
  second->onTextComposed(L"\U0001F600x");
  EXPECT_EQ(scales, (std::vector<double>{1080, 2340, 2.5, 40}));
  EXPECT_EQ(text, L"\U0001F600x");
}

TEST(InputContextComposite, OperationsGoToTheMainContext) {
  InputContextComposite composite;
  auto main = boost::make_shared<FakeInputContext>();
  auto second = boost::make_shared<FakeInputContext>();
  main->mouseSpeed = 14;
  main->characters[0x41] = 'a';
  composite.addSecondaryContext("overlay", second);
  // The secondary is added before the main context is set, so the order of setup does not change
  // where operations go.
  composite.setMainInputContext(main);

  EXPECT_EQ(composite.getSystemMouseSpeed(), 14);
  EXPECT_EQ(composite.convertVKCodeToUnicode(0x41), 'a');
  EXPECT_EQ(composite.mapScan(IInputContext::NAMED_KEY_CTRL), 0x1D);
  IInputContext::Point point{150, 60};
  EXPECT_TRUE(composite.screenToInputSurface(point));
  // The fake surface starts at (100, 50), so the screen point (150, 60) becomes (50, 10), which
  // shows the main context did the conversion.
  EXPECT_EQ(point.x, 50);
  EXPECT_EQ(point.y, 10);
  composite.lockSystemMouse();
  // Called with no coordinates, the unlock reaches the main context as (-1, -1), as checked below.
  composite.unlockSystemMouse();
  composite.setCaptureMouseExclusively();
  EXPECT_EQ(main->locks, 1);
  EXPECT_EQ(main->captures, 1);
  ASSERT_EQ(main->unlocks.size(), 1u);
  EXPECT_EQ(main->unlocks[0].x, -1);
  EXPECT_EQ(main->unlocks[0].y, -1);
  // Operations never fan out to secondary contexts: their counters stay at zero.
  EXPECT_EQ(second->locks + second->captures, 0);
}

// Without a main context an operation throws (the host gets an exception) instead of reaching
// through a null pointer.
TEST(InputContextComposite, OperationsWithoutAMainContextThrowNamingTheOperation) {
  // No main context is ever set on this composite.
  InputContextComposite composite;
  IInputContext::Point point{0, 0};
  IInputContext::Rect rect{};
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // Each case's name is also the operation name its error message must contain.
  const std::vector<Case> cases = {
      {"convertVKCodeToUnicode", [&] { composite.convertVKCodeToUnicode(0x41); }},
      {"mapVK", [&] { composite.mapVK(0); }},
      {"mapScan", [&] { composite.mapScan(0); }},
      {"lockSystemMouse", [&] { composite.lockSystemMouse(); }},
      {"unlockSystemMouse", [&] { composite.unlockSystemMouse(1, 2); }},
      {"getSystemMouseSpeed", [&] { composite.getSystemMouseSpeed(); }},
      {"screenToInputSurface", [&] { composite.screenToInputSurface(point); }},
      {"inputSurfaceToScreen", [&] { composite.inputSurfaceToScreen(point); }},
      {"getInputSurfaceRectWithinScreen", [&] { composite.getInputSurfaceRectWithinScreen(rect); }},
      {"setCaptureMouseExclusively", [&] { composite.setCaptureMouseExclusively(); }},
      {"releaseCaptureMouseExclusively", [&] { composite.releaseCaptureMouseExclusively(); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Getting here means the call returned instead of throwing.
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const std::logic_error& error) {
      // The message must contain "::" followed by the operation, for example "::mapVK", so the
      // failing call can be told apart.
      EXPECT_NE(std::string(error.what()).find(std::string("::") + c.name), std::string::npos)
          << error.what();
    }
  }
  // Setting an empty main context afterwards still leaves none.
  composite.setMainInputContext(nullptr);
  EXPECT_THROW(composite.lockSystemMouse(), std::logic_error);
}

TEST(InputContextComposite, ReplacingAContextDisconnectsTheOldOne) {
  InputContextComposite composite;
  auto first = boost::make_shared<FakeInputContext>();
  auto replacement = boost::make_shared<FakeInputContext>();
  auto oldMain = boost::make_shared<FakeInputContext>();
  auto newMain = boost::make_shared<FakeInputContext>();
  composite.addSecondaryContext("overlay", first);
  // A second add under the same identifier "overlay" replaces first, and first's signals must no
  // longer be forwarded.
  composite.addSecondaryContext("overlay", replacement);
  composite.setMainInputContext(oldMain);
  composite.setMainInputContext(newMain);
  SignalCounts counts(composite);

  first->onRotationChanged(1);
  oldMain->onRotationChanged(1);
  // Neither the replaced secondary nor the old main context is still connected, so the count stays
  // at 0.
  EXPECT_EQ(counts.seen["onRotationChanged"], 0);
  replacement->onRotationChanged(1);
  newMain->onRotationChanged(1);
  // 2 = one from the replacement secondary + one from the new main context.
  EXPECT_EQ(counts.seen["onRotationChanged"], 2);

  // Removing the identifier disconnects the replacement, so its next signal leaves the count at 2.
  composite.removeSecondaryContext("overlay");
  replacement->onRotationChanged(1);
  EXPECT_EQ(counts.seen["onRotationChanged"], 2);
}

TEST(InputContextComposite, RemovingAnUnknownIdentifierLogsAndChangesNothing) {
  set_log_level(0);
  InputContextComposite composite;
  auto second = boost::make_shared<FakeInputContext>();
  composite.addSecondaryContext("overlay", second);
  SignalCounts counts(composite);

  composite.removeSecondaryContext("missing");
  second->onRotationChanged(3);
  // The unknown identifier left "overlay" connected: its rotation still counts once.
  EXPECT_EQ(counts.seen["onRotationChanged"], 1);
  EXPECT_NE(testing::libraryLog().find("id=missing does not exist"), std::string::npos);
}

// A secondary context that outlives the composite raises nothing into freed memory.
TEST(InputContextComposite, DestroyingTheCompositeDisconnectsItsContexts) {
  auto second = boost::make_shared<FakeInputContext>();
  {
    InputContextComposite composite;
    composite.addSecondaryContext("overlay", second);
    // This single slot on the secondary's onKeyDown is the composite's forwarder.
    EXPECT_EQ(second->onKeyDown.num_slots(), 1u);
  }
  // Once the composite's scope ends, the slot count is 0, and raising the signal afterwards
  // reaches no one.
  EXPECT_EQ(second->onKeyDown.num_slots(), 0u);
  second->onKeyDown(1, 2);
}

}  // namespace
}  // namespace veltramonic
