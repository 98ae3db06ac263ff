#pragma once

// The mouse source for a phone that accepts absolute positions: input-surface coordinates are
// normalised to 0..65535 and turned with the phone's orientation. Calls arrive on the host's
// threads; the source keeps no lock while it calls the context or its target.

#include <boost/shared_ptr.hpp>
#include <mutex>
#include <optional>
#include <utility>

#include "core/input/sources/mouse_source.h"

namespace veltramonic {

class AbsoluteMouseSource : public IMouseSource {
 public:
  AbsoluteMouseSource();

  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
  void start(const boost::shared_ptr<IInputContext>& context) override;
  void stop() override {}
  void mouseMove(int32_t x, int32_t y, uint32_t touchId) override;
  void mouseLButton(bool down, int32_t x, int32_t y, uint32_t touchId) override;
  void touchMove(int32_t x, int32_t y, uint32_t touchId) override;
  void touch(bool down, int32_t x, int32_t y, uint32_t touchId) override;
  void mouseWheel(bool up, int32_t amount) override;
  // The orientation angle comes with the phone's view port.
  void rmiMouseViewport(int32_t width, int32_t height, int32_t angle) override;
  std::string getName() override;

  // 0, 90, 180 or 270 degrees.
  void setOrientationAngle(int32_t angle);

 private:
  void leftClick(bool down, int32_t x, int32_t y, uint32_t touchId);
  void move(int32_t x, int32_t y, uint32_t touchId);
  // The phone position of an input-surface position; empty when the surface is unknown or
  // empty (the event is dropped).
  std::optional<std::pair<int32_t, int32_t>> normalizeMouseCoordinates(int32_t x, int32_t y);
  void send(const boost::shared_ptr<class IMediaBuffer>& buffer);

  std::mutex mutex_;
  boost::shared_ptr<IMediaElement> target_;   // guarded by mutex_
  boost::shared_ptr<IInputContext> context_;  // guarded by mutex_
  int32_t orientationAngle_ = 0;              // guarded by mutex_
  int pressed_ = 0;                           // guarded by mutex_
};

}  // namespace veltramonic
