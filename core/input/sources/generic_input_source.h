#pragma once

// The default input source: listens to an input context, drives the mouse source its input
// format asks for and the keyboard source, and hands the buffers they produce to its target.
// Signal handlers run on the thread that raises the signal; they take the source's mutex only to
// read which sources exist, never while they call a source, the context or the target, so any of
// those may call back into this source.

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/kv_store.h"
#include "core/input/context/input_context.h"
#include "core/input/input_elements.h"
#include "core/input/input_format.h"

namespace veltramonic {

class IMouseSource;
class KeyboardSource;

class GenericInputSource : public IInputSource,
                           public boost::enable_shared_from_this<GenericInputSource> {
 public:
  // Makes the mouse source registered under a name ("absolute_mouse", or "" for the default).
  using MouseSourceMaker = std::function<boost::shared_ptr<IMouseSource>(const std::string&)>;
  // The HID device client's report mode; 2 is a relative mouse.
  using ReportModeProbe = std::function<int()>;

  // The configuration key under which the factory's creator finds the input context (a
  // KVStore::Context holding a boost::shared_ptr<IInputContext>).
  static constexpr const char* kInputContextKey = "inputContext";
  // The configuration key of the host's IRemoteMouseInfoProvider (a KVStore::Context holding a
  // boost::shared_ptr<IRemoteMouseInfoProvider>): the relative mouse source reports to it.
  // Without one, the relative mouse source gets the factory's provider.
  static constexpr const char* kRemoteMouseInfoKey = "remoteMouseInfo";

  // Reads the InputFormat under "input" and the boolean "apple".
  GenericInputSource(const KVStore& configuration, boost::shared_ptr<IInputContext> context);
  ~GenericInputSource() override;

  using IInputSource::start;
  void start() override;
  void stop() override;
  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override;
  std::string getName() override;

  // Pointer events are used only while the window is focused (touch) or hovered (pen); without
  // a window state every pointer event is used.
  void setWindowState(boost::shared_ptr<IWindowState> windowState);
  // Seams for the HID link and the factory; the defaults ask the factory and answer mode 2.
  void setMouseSourceMaker(MouseSourceMaker maker);
  void setReportModeProbe(ReportModeProbe probe);

 private:
  struct Sources {
    boost::shared_ptr<IMouseSource> mouse;
    boost::shared_ptr<KeyboardSource> keyboard;
  };

  void createMouseSource();
  // The host's provider from the configuration, else the factory's (null when it has none).
  boost::shared_ptr<IRemoteMouseInfoProvider> remoteMouseInfoProvider() const;
  Sources sources();
  // Connects `signal` to `handler(*this, args...)`; the slot holds this source weakly when a
  // shared pointer owns it. Called with mutex_ held.
  template <class Signal, class Handler>
  void connect(Signal& signal, Handler handler);

  void onLButton(bool touch, bool down, int32_t x, int32_t y, uint32_t id);
  void onRButton(bool down);
  bool processPointerEvent(IInputContext::ePointerType type, int32_t& x, int32_t& y);
  void handleInputSurfaceDestroyed();

  const KVStore configuration_;
  const boost::shared_ptr<IInputContext> context_;
  const InputFormat format_;
  const bool apple_;
  const boost::shared_ptr<IRemoteMouseInfoProvider> hostMouseInfo_;

  std::mutex mutex_;
  boost::shared_ptr<IMediaElement> target_;                      // guarded by mutex_
  Sources sources_;                                              // guarded by mutex_
  boost::shared_ptr<IWindowState> windowState_;                  // guarded by mutex_
  MouseSourceMaker mouseSourceMaker_;                            // guarded by mutex_
  ReportModeProbe reportModeProbe_;                              // guarded by mutex_
  std::vector<boost::signals2::scoped_connection> connections_;  // guarded by mutex_
};

}  // namespace veltramonic
