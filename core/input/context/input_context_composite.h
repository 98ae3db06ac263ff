#pragma once

// One input context made of a main context and any number of secondary ones: the operations go
// to the main context, and the signals of every context are raised again by the composite. Set
// and change the contexts from one control thread; the composite holds no lock of its own.

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <map>
#include <string>
#include <vector>

#include "core/input/context/input_context.h"

namespace veltramonic {

class InputContextComposite : public IInputContext {
 public:
  InputContextComposite();
  ~InputContextComposite() override;

  // Each throws std::logic_error while no main context is set (the host sees an exception, not
  // a crash).
  int convertVKCodeToUnicode(int vkCode) override;
  int mapVK(int namedKey) override;
  int mapScan(int namedKey) override;
  void lockSystemMouse() override;
  void unlockSystemMouse(int x = -1, int y = -1) override;
  int getSystemMouseSpeed() override;
  bool screenToInputSurface(Point& point) override;
  bool inputSurfaceToScreen(Point& point) override;
  bool getInputSurfaceRectWithinScreen(Rect& rect) override;
  void setCaptureMouseExclusively() override;
  void releaseCaptureMouseExclusively() override;

  // An empty context only drops the previous one.
  void setMainInputContext(const boost::shared_ptr<IInputContext>& context);
  // Replaces the context already stored under `id`.
  void addSecondaryContext(const std::string& id, const boost::shared_ptr<IInputContext>& context);
  void removeSecondaryContext(const std::string& id);

 private:
  IInputContext& main(const char* operation);
  void registerEvents(const std::string& id, IInputContext& context);
  void unregisterEvents(const std::string& id);

  boost::shared_ptr<IInputContext> main_;
  std::map<std::string, boost::shared_ptr<IInputContext>> secondary_;
  // The main context's connections are under the empty identifier.
  std::map<std::string, std::vector<boost::signals2::scoped_connection>> connections_;
};

}  // namespace veltramonic
