#pragma once

// The two roles of an input chain's elements and their placeholders.

#include <boost/shared_ptr.hpp>
#include <string>
#include <tuple>

#include "core/common/kv_store.h"
#include "core/input/media_element.h"

namespace veltramonic {

// A producer of input buffers.
class IInputSource : public IMediaElement {
 public:
  class Dummy;
  // The factory builds sources from their configuration (see GenericInputSource).
  using FactoryArgs = std::tuple<const KVStore&>;
  class PassThrough;
};

// A consumer of input buffers.
class IInputTarget : public IMediaElement {
 public:
  class Dummy;
};

class IInputSource::Dummy : public IInputSource {
 public:
  using IMediaElement::start;
  void start() override {}
  void stop() override {}
  void registerTarget(const boost::shared_ptr<IMediaElement>&) override {}
};

class IInputTarget::Dummy : public IInputTarget {
 public:
  void onFrame(const boost::shared_ptr<IMediaBuffer>&) override {}
};

// Hands every buffer unchanged to its target.
class IInputSource::PassThrough : public IInputSource {
 public:
  // Starts with a placeholder target.
  PassThrough();
  explicit PassThrough(boost::shared_ptr<IMediaElement> target);

  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override;
  std::string getName() override;
  virtual boost::shared_ptr<IMediaElement> getTarget();

 private:
  boost::shared_ptr<IMediaElement> target_;
};

}  // namespace veltramonic
