/*
 * Builds the input chain for one context. start picks a mouse source from the input format's type
 * flags and starts it, creates a keyboard source, points both at target_, and connects the
 * context's signals to handlers that look the sources up again on every event. stop takes the
 * connections and sources out under the lock, then disconnects them and stops the mouse outside
 * it. registerTarget forwards a new target to the sources that exist. A creator registered with
 * the OSAL factory builds this source from a configuration that carries the context.
 */
#include "core/input/sources/generic_input_source.h"

#include <boost/make_shared.hpp>
#include <exception>
#include <memory>
#include <utility>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/media_element.h"
#include "core/input/sources/keyboard_source.h"
#include "core/input/sources/mouse_source.h"
#include "core/input/sources/relative_mouse_source.h"

namespace veltramonic {
namespace {

constexpr int32_t kAbsoluteMouseFlag = 1;
constexpr int32_t kRelativeMouseFlag = 2;
constexpr int kRelativeReportMode = 2;

// Each reader passes a default to the lookup: an empty store, false, or an empty context.
KVStore readKVStore(KVStore configuration, const std::string& key) {
  return configuration.getKVStoreAt(key, KVStore());
}

bool readBool(KVStore configuration, const std::string& key) {
  return configuration.getBoolAt(key, false);
}

// static_pointer_cast does no type check, so the key must hold an IRemoteMouseInfoProvider.
boost::shared_ptr<IRemoteMouseInfoProvider> readMouseInfo(KVStore configuration) {
  return boost::static_pointer_cast<IRemoteMouseInfoProvider>(
      configuration.getContextAt(GenericInputSource::kRemoteMouseInfoKey, KVStore::Context()));
}

}  // namespace

// The format, the apple flag and the host provider are read once here, so later changes to the
// configuration do not reach start.
GenericInputSource::GenericInputSource(const KVStore& configuration,
                                       boost::shared_ptr<IInputContext> context)
    : configuration_(configuration),
      context_(std::move(context)),
      format_(readKVStore(configuration, "input")),
      apple_(readBool(configuration, "apple")),
      hostMouseInfo_(readMouseInfo(configuration)),
      target_(boost::make_shared<IMediaElement::Dummy>()),
      mouseSourceMaker_(
          [](const std::string& name) { return OSALFactory().create<IMouseSource>(name); }),
      reportModeProbe_([] { return kRelativeReportMode; }) {
  VLT_LOG(1, "mInputContext=0x%p", static_cast<void*>(context_.get()));
}

GenericInputSource::~GenericInputSource() {
  // Stopping here disconnects every slot before the members are destroyed, so no signal reaches a
  // half-destroyed source.
  stop();
}

std::string GenericInputSource::getName() {
  return "GenericInputSource";
}

void GenericInputSource::setWindowState(boost::shared_ptr<IWindowState> windowState) {
  std::lock_guard<std::mutex> lock(mutex_);
  windowState_ = std::move(windowState);
}

void GenericInputSource::setMouseSourceMaker(MouseSourceMaker maker) {
  std::lock_guard<std::mutex> lock(mutex_);
  mouseSourceMaker_ = std::move(maker);
}

void GenericInputSource::setReportModeProbe(ReportModeProbe probe) {
  std::lock_guard<std::mutex> lock(mutex_);
  reportModeProbe_ = std::move(probe);
}

template <class Signal, class Handler>
void GenericInputSource::connect(Signal& signal, Handler handler) {
  // weak_from_this is empty when no shared_ptr owns this source. shared records that case, and the
  // handlers then call through the raw pointer with no liveness check.
  boost::weak_ptr<GenericInputSource> weak = weak_from_this();
  const bool shared = !weak.expired();
  // Each scoped_connection disconnects its slot when destroyed, and stop relies on this.
  connections_.emplace_back(signal.connect([weak, shared, raw = this, handler](auto... args) {
    boost::shared_ptr<GenericInputSource> self = weak.lock();
    // If a shared owner existed and is gone, the event is dropped; the locked pointer keeps the
    // source alive while the handler runs.
    if (shared && !self)
      return;
    handler(*raw, args...);
  }));
}

void GenericInputSource::start() {
  // Without a context nothing is created or connected, so every later lookup finds no sources.
  if (!context_) {
    VLT_LOG(1, "No input context, not starting");
    return;
  }
  // The mouse source is made before the lock is taken, because createMouseSource takes mutex_
  // itself and calls the factory and the source.
  createMouseSource();
  auto keyboard = boost::make_shared<KeyboardSource>(configuration_, context_);

  // The lock is held through the connects, as connect requires; a handler fired meanwhile waits in
  // sources() until start returns.
  std::lock_guard<std::mutex> lock(mutex_);
  keyboard->registerTarget(target_);
  sources_.keyboard = keyboard;
  connect(context_->onInputSurfaceDestroyed,
          [](GenericInputSource& s) { s.handleInputSurfaceDestroyed(); });
  connect(context_->onInputSurfaceLostFocus, [](GenericInputSource& s) {
    if (auto mouse = s.sources().mouse)
      mouse->killFocus();
  });
  connect(context_->onKeyDown, [](GenericInputSource& s, int vk, int scan) {
    if (auto keyboard = s.sources().keyboard)
      keyboard->keyDown(vk, scan);
  });
  connect(context_->onKeyUp, [](GenericInputSource& s, int vk, int scan) {
    if (auto keyboard = s.sources().keyboard)
      keyboard->keyUp(vk, scan);
  });
  // Without a mouse source, only the keyboard and surface signals are connected.
  if (!sources_.mouse)
    return;
  connect(context_->onMouseClickDown,
          [](GenericInputSource& s, IInputContext::eMouseButton button, int32_t x, int32_t y) {
            // Mouse clicks reach onLButton with touch false and id 0, which leads to a mouse
            // record rather than a touch record.
            if (button == IInputContext::MOUSE_BUTTON_LEFT)
              s.onLButton(false, true, x, y, 0);
            if (button == IInputContext::MOUSE_BUTTON_RIGHT)
              s.onRButton(true);
          });
  connect(context_->onMouseClickUp,
          [](GenericInputSource& s, IInputContext::eMouseButton button, int32_t x, int32_t y) {
            if (button == IInputContext::MOUSE_BUTTON_LEFT)
              s.onLButton(false, false, x, y, 0);
            if (button == IInputContext::MOUSE_BUTTON_RIGHT)
              s.onRButton(false);
          });
  connect(context_->onAbsoluteMouseMove, [](GenericInputSource& s, int x, int y) {
    if (auto mouse = s.sources().mouse)
      mouse->mouseMove(x, y, 0);
  });
  connect(context_->onRelativeMouseMove, [](GenericInputSource& s, int dx, int dy) {
    if (auto mouse = s.sources().mouse)
      mouse->rawMove(dx, dy);
  });
  // Wheel input from a relative source would be lost without this connection.
  connect(context_->onRelativeMouseWheel, [](GenericInputSource& s, int amount) {
    // amount >= 1 counts as up, so 0 and negative amounts are sent as down.
    if (auto mouse = s.sources().mouse)
      mouse->mouseWheel(amount >= 1, amount);
  });
  connect(context_->onPointerDown, [](GenericInputSource& s, IInputContext::ePointerType type,
                                      uint32_t id, int32_t x, int32_t y, bool) {
    // processPointerEvent rewrites x and y from screen to input-surface coordinates before they
    // are passed on.
    if (s.processPointerEvent(type, x, y))
      s.onLButton(true, true, x, y, id);
  });
  connect(context_->onPointerUp, [](GenericInputSource& s, IInputContext::ePointerType type,
                                    uint32_t id, int32_t x, int32_t y, bool) {
    if (s.processPointerEvent(type, x, y))
      s.onLButton(true, false, x, y, id);
  });
  connect(context_->onPointerUpdate, [](GenericInputSource& s, IInputContext::ePointerType type,
                                        uint32_t id, int32_t x, int32_t y, bool) {
    if (!s.processPointerEvent(type, x, y))
      return;
    if (auto mouse = s.sources().mouse)
      mouse->touchMove(x, y, id);
  });
}

void GenericInputSource::createMouseSource() {
  MouseSourceMaker maker;
  ReportModeProbe probe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    maker = mouseSourceMaker_;
    probe = reportModeProbe_;
  }
  std::string name;
  // The absolute flag wins when both bits are set (typeFlags 3 gives absolute). The relative flag
  // yields the empty name, the factory default, only when the probe answers mode 2; any other
  // answer falls back to absolute.
  if ((format_.typeFlags & kAbsoluteMouseFlag) != 0) {
    VLT_LOG(1, "using absolute mouse");
    name = "absolute_mouse";
  } else if ((format_.typeFlags & kRelativeMouseFlag) != 0) {
    if (probe() == kRelativeReportMode) {
      VLT_LOG(1, "using relative mouse");
    } else {
      VLT_LOG(1, "using absolute mouse");
      name = "absolute_mouse";
    }
  } else {
    VLT_LOG(4, "No suitable mouse source");
    return;
  }
  boost::shared_ptr<IMouseSource> mouse;
  try {
    // A throwing maker is logged and leaves no mouse source, so start then connects only the
    // keyboard and surface handlers.
    mouse = maker(name);
  } catch (const std::exception& error) {
    VLT_LOG(4, "no mouse source \"%s\": %s", name.c_str(), error.what());
  }
  if (!mouse)
    return;
  boost::shared_ptr<IMediaElement> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
  }
  mouse->registerTarget(target);
  // The relative source becomes ready only once a provider reports the phone's dimensions.
  if (auto relative = boost::dynamic_pointer_cast<RelativeMouseSource>(mouse))
    relative->setRemoteMouseInfoProvider(remoteMouseInfoProvider());
  // The source is started before it is published in sources_, so handlers never see an unstarted
  // mouse source.
  mouse->start(context_);
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.mouse = mouse;
}

boost::shared_ptr<IRemoteMouseInfoProvider> GenericInputSource::remoteMouseInfoProvider() const {
  // A provider from the configuration takes precedence; the factory is asked only when there is
  // none.
  if (hostMouseInfo_)
    return hostMouseInfo_;
  try {
    return OSALFactory().create<IRemoteMouseInfoProvider>("");
  } catch (const std::exception& error) {
    VLT_LOG(4, "no remote mouse information: %s", error.what());
    return nullptr;
  }
}

void GenericInputSource::stop() {
  Sources stopped;
  std::vector<boost::signals2::scoped_connection> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Connections and sources are moved out under the lock and released after it, so disconnecting
    // and stopping the mouse happen without the lock held.
    connections = std::move(connections_);
    // Clearing after the move leaves the vector certainly empty, since a moved-from vector is only
    // valid but unspecified.
    connections_.clear();
    stopped = std::move(sources_);
    sources_ = Sources();
  }
  // Destroying the scoped connections disconnects every slot.
  connections.clear();
  if (stopped.mouse)
    stopped.mouse->stop();
  // The keyboard source handles what is queued and ends its worker when released.
}

void GenericInputSource::registerTarget(const boost::shared_ptr<IMediaElement>& target) {
  Sources current;
  // A null target becomes a Dummy, as in the mouse sources, so onFrame always has an element to
  // call.
  boost::shared_ptr<IMediaElement> stored =
      target ? target : boost::make_shared<IMediaElement::Dummy>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = stored;
    // Sources are copied under the lock and told about the new target only after it is released.
    current = sources_;
  }
  if (current.mouse)
    current.mouse->registerTarget(stored);
  if (current.keyboard)
    current.keyboard->registerTarget(stored);
}

void GenericInputSource::onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) {
  boost::shared_ptr<IMediaElement> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
  }
  // Buffers handed to this source go straight to the target and bypass the mouse and keyboard
  // sources.
  target->onFrame(buffer);
}

GenericInputSource::Sources GenericInputSource::sources() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers keep the sources alive and call them without the lock.
  return sources_;
}

void GenericInputSource::onLButton(bool touch, bool down, int32_t x, int32_t y, uint32_t id) {
  VLT_LOG_PRIVATE(1, "touch: %d, down: %d, x: %d, y: %d, id: %d", touch ? 1 : 0, down ? 1 : 0, x, y,
                  static_cast<int>(id));
  auto mouse = sources().mouse;
  if (!mouse)
    return;
  if (touch) {
    mouse->touch(down, x, y, id);
  } else {
    mouse->mouseLButton(down, x, y, id);
  }
}

void GenericInputSource::onRButton(bool down) {
  VLT_LOG_PRIVATE(1, "down:%s.", down ? "true" : "false");
  if (auto mouse = sources().mouse)
    mouse->mouseRButton(down);
}

bool GenericInputSource::processPointerEvent(IInputContext::ePointerType type, int32_t& x,
                                             int32_t& y) {
  // Only pointer types up to POINTER_TYPE_PEN in the enum's order are passed on.
  if (type > IInputContext::POINTER_TYPE_PEN)
    return false;
  boost::shared_ptr<IWindowState> windowState;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    windowState = windowState_;
  }
  if (windowState) {
    // Touch needs the window focused; any other accepted type needs it hovered.
    const bool ready = type == IInputContext::POINTER_TYPE_TOUCH ? windowState->getFocued()
                                                                 : windowState->getHovered();
    if (!ready)
      return false;
  }
  IInputContext::Point point{x, y};
  // A failed conversion drops the event; on success x and y are overwritten in place for the
  // caller.
  if (!context_->screenToInputSurface(point)) {
    VLT_LOG(4, "Unable to get pointer client position.");
    return false;
  }
  x = point.x;
  y = point.y;
  return true;
}

void GenericInputSource::handleInputSurfaceDestroyed() {
  VLT_LOG(1, "");
  // Only the keyboard is told; the mouse source is left as it is.
  if (auto keyboard = sources().keyboard)
    keyboard->inputSurfaceDestroyed();
}

namespace {

// The factory's creator: the context travels inside the configuration, since the factory hands
// creators nothing else.
class GenericInputSourceCreator final : public ComponentCreator<IInputSource> {
 public:
  GenericInputSourceCreator() : ComponentCreator<IInputSource>("GenericInputSource") {}
  boost::shared_ptr<IInputSource> create(const KVStore& configuration) const override {
    // The context lookup runs on a local copy of the configuration, while the original is the one
    // given to the source.
    KVStore copy(configuration);
    auto context = boost::static_pointer_cast<IInputContext>(
        copy.getContextAt(GenericInputSource::kInputContextKey, KVStore::Context()));
    return boost::make_shared<GenericInputSource>(configuration, std::move(context));
  }
};

// Registration runs during static initialisation; the result is kept only so that the call is
// made.
[[maybe_unused]] const bool kRegistered =
    OSALFactory::registerFactory(std::make_unique<GenericInputSourceCreator>());

}  // namespace

}  // namespace veltramonic
