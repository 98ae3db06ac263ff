/*
 * Presents one IInputContext built from a main context plus any number of secondary contexts keyed
 * by id. Each operation is passed to the main context and throws std::logic_error when none is
 * set. Signals flow the other way: each registered context's fifteen signals are connected to the
 * composite's signals of the same name. The scoped connections are kept in connections_ under the
 * context's id, with the main context under the empty id. Replacing or removing a context first
 * drops its list, which ends its forwarding.
 */
#include "core/input/context/input_context_composite.h"

#include <stdexcept>
#include <utility>

#include "core/common/logging.h"

namespace veltramonic {
namespace {

// Connects `from` to `to`, so that `to` is raised with the same arguments.
template <class Signal>
boost::signals2::scoped_connection forward(Signal& from, Signal& to) {
  // The slot holds `to` by reference, so it must not run after the composite is gone; the returned
  // scoped_connection disconnects when its list entry is destroyed. Arguments are passed on
  // unchanged and in order.
  return from.connect([&to](auto&&... args) { to(std::forward<decltype(args)>(args)...); });
}

}  // namespace

InputContextComposite::InputContextComposite() = default;

// The connections go first: a secondary context that outlives the composite must stop raising
// the composite's signals.
InputContextComposite::~InputContextComposite() {
  connections_.clear();
}

// `operation` only names the caller in the message: calling mapVK with no main context throws
// "veltramonic::InputContextComposite::mapVK: no main input context is set".
IInputContext& InputContextComposite::main(const char* operation) {
  if (!main_) {
    throw std::logic_error(std::string("veltramonic::InputContextComposite::") + operation +
                           ": no main input context is set");
  }
  return *main_;
}

int InputContextComposite::convertVKCodeToUnicode(int vkCode) {
  return main("convertVKCodeToUnicode").convertVKCodeToUnicode(vkCode);
}
int InputContextComposite::mapVK(int namedKey) {
  return main("mapVK").mapVK(namedKey);
}
int InputContextComposite::mapScan(int namedKey) {
  return main("mapScan").mapScan(namedKey);
}
void InputContextComposite::lockSystemMouse() {
  main("lockSystemMouse").lockSystemMouse();
}
void InputContextComposite::unlockSystemMouse(int x, int y) {
  main("unlockSystemMouse").unlockSystemMouse(x, y);
}
int InputContextComposite::getSystemMouseSpeed() {
  return main("getSystemMouseSpeed").getSystemMouseSpeed();
}
bool InputContextComposite::screenToInputSurface(Point& point) {
  return main("screenToInputSurface").screenToInputSurface(point);
}
bool InputContextComposite::inputSurfaceToScreen(Point& point) {
  return main("inputSurfaceToScreen").inputSurfaceToScreen(point);
}
bool InputContextComposite::getInputSurfaceRectWithinScreen(Rect& rect) {
  return main("getInputSurfaceRectWithinScreen").getInputSurfaceRectWithinScreen(rect);
}
void InputContextComposite::setCaptureMouseExclusively() {
  main("setCaptureMouseExclusively").setCaptureMouseExclusively();
}
void InputContextComposite::releaseCaptureMouseExclusively() {
  main("releaseCaptureMouseExclusively").releaseCaptureMouseExclusively();
}

void InputContextComposite::setMainInputContext(const boost::shared_ptr<IInputContext>& context) {
  VLT_LOG(1, "");
  // The main context's forwarding lives under the empty id, and dropping it first keeps a re-set
  // context from raising every signal twice. A null context leaves the composite with no main
  // context and no main forwarding.
  if (main_) {
    unregisterEvents("");
  }
  main_ = context;
  if (main_) {
    registerEvents("", *main_);
  }
}

void InputContextComposite::addSecondaryContext(const std::string& id,
                                                const boost::shared_ptr<IInputContext>& context) {
  VLT_LOG(1, "id=%s", id.c_str());
  // A known id is disconnected before it is replaced; a null context is still stored under the id
  // but forwards nothing.
  if (secondary_.count(id) != 0) {
    unregisterEvents(id);
  }
  secondary_[id] = context;
  if (context) {
    registerEvents(id, *context);
  }
}

void InputContextComposite::removeSecondaryContext(const std::string& id) {
  VLT_LOG(1, "id=%s", id.c_str());
  // An unknown id only logs, and the erase then has nothing to remove.
  unregisterEvents(id);
  secondary_.erase(id);
}

void InputContextComposite::registerEvents(const std::string& id, IInputContext& context) {
  VLT_LOG(1, "connecting id=%s", id.c_str());
  auto& list = connections_[id];
  // Clearing disconnects anything still registered under this id, so one id never forwards twice.
  list.clear();
  list.push_back(forward(context.onKeyDown, onKeyDown));
  list.push_back(forward(context.onKeyUp, onKeyUp));
  list.push_back(forward(context.onMouseClickDown, onMouseClickDown));
  list.push_back(forward(context.onMouseClickUp, onMouseClickUp));
  list.push_back(forward(context.onAbsoluteMouseMove, onAbsoluteMouseMove));
  list.push_back(forward(context.onRelativeMouseWheel, onRelativeMouseWheel));
  list.push_back(forward(context.onRelativeMouseMove, onRelativeMouseMove));
  list.push_back(forward(context.onPointerDown, onPointerDown));
  list.push_back(forward(context.onPointerUp, onPointerUp));
  list.push_back(forward(context.onPointerUpdate, onPointerUpdate));
  list.push_back(forward(context.onInputSurfaceLostFocus, onInputSurfaceLostFocus));
  list.push_back(forward(context.onInputSurfaceDestroyed, onInputSurfaceDestroyed));
  list.push_back(forward(context.onLogicalDimensionsChanged, onLogicalDimensionsChanged));
  list.push_back(forward(context.onRotationChanged, onRotationChanged));
  list.push_back(forward(context.onTextComposed, onTextComposed));
}

void InputContextComposite::unregisterEvents(const std::string& id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) {
    VLT_LOG(1, "id=%s does not exist", id.c_str());
    return;
  }
  VLT_LOG(1, "disconnecting id=%s", id.c_str());
  // Destroying the list's scoped connections disconnects each forwarding slot.
  connections_.erase(found);
}

}  // namespace veltramonic
