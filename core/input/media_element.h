#pragma once

// The elements of an input chain: each is started and stopped, is given one downstream element
// with registerTarget, and receives buffers with onFrame. The host may implement any of them
// itself (a director), so the operation order and the base bodies are part of the exported face.

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace veltramonic {

class IMediaBuffer;

class IMediaElement {
 public:
  class Dummy;
  template <class Base>
  class TemplateProxySimplified;

  virtual ~IMediaElement();
  virtual void start();
  // Calls start() and then the completion with success.
  virtual void start(const boost::function<void(boost::system::error_code)>& completion);
  virtual void stop();
  virtual void pause();
  virtual void resume();
  virtual void registerTarget(const boost::shared_ptr<IMediaElement>& target);
  virtual void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer);
  virtual void refresh();
  virtual void flush();
  virtual std::string getName();
};

// A placeholder target, so that a stage always has a live element to hand its output to.
class IMediaElement::Dummy : public IMediaElement {
 public:
  using IMediaElement::start;
  void start() override;
  void stop() override;
  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override;
  void refresh() override;
  void flush() override;
};

// Lets an owner receive a chain's output in a plain function.
template <class Base>
class IMediaElement::TemplateProxySimplified : public Base {
 public:
  using FrameCallback = boost::function<void(boost::shared_ptr<IMediaBuffer>)>;

  TemplateProxySimplified(FrameCallback onFrameCallback, std::string name);

  void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
  // Hands every buffer to the callback, whether or not a target was registered.
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override;
  std::string getName() override;
  virtual boost::shared_ptr<IMediaElement> getTarget();

 private:
  FrameCallback onFrameCallback_;
  std::string name_;
  boost::shared_ptr<IMediaElement> target_;
};

// The only instantiation the library uses; its members are defined in media_element.cpp.
extern template class IMediaElement::TemplateProxySimplified<IMediaElement>;

}  // namespace veltramonic
