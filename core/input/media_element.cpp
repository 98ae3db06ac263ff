/*
 * Gives IMediaElement base behaviour that only traces, a Dummy that accepts and ignores
 * everything, and TemplateProxySimplified, which hands each frame to a function its owner
 * supplied. A proxy keeps a registered target only so that getTarget can return it; frames never
 * pass on to that target. The template's members are defined in this file, so it is explicitly
 * instantiated here for IMediaElement alone.
 */
#include "core/input/media_element.h"

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/common/logging.h"
#include "core/input/media_buffer.h"

namespace veltramonic {

IMediaElement::~IMediaElement() = default;

void IMediaElement::start() {
  VLT_TRACE_FUNCTION();
}

// The completion runs at once on the calling thread, after the virtual start(), always with
// success. A subclass that overrides only start() still gets a completion.
void IMediaElement::start(const boost::function<void(boost::system::error_code)>& completion) {
  start();
  completion(boost::system::error_code());
}

void IMediaElement::stop() {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::pause() {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::resume() {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::registerTarget(const boost::shared_ptr<IMediaElement>&) {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::onFrame(const boost::shared_ptr<IMediaBuffer>&) {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::refresh() {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::flush() {
  VLT_TRACE_FUNCTION();
}
std::string IMediaElement::getName() {
  return std::string();
}

void IMediaElement::Dummy::start() {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::Dummy::stop() {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::Dummy::registerTarget(const boost::shared_ptr<IMediaElement>&) {
  VLT_TRACE_FUNCTION();
}
// Unlike the other Dummy methods, this one has no trace, so dropped frames add nothing to the log.
void IMediaElement::Dummy::onFrame(const boost::shared_ptr<IMediaBuffer>&) {}
void IMediaElement::Dummy::refresh() {
  VLT_TRACE_FUNCTION();
}
void IMediaElement::Dummy::flush() {
  VLT_TRACE_FUNCTION();
}

template <class Base>
IMediaElement::TemplateProxySimplified<Base>::TemplateProxySimplified(FrameCallback onFrameCallback,
                                                                      std::string name)
    : onFrameCallback_(std::move(onFrameCallback)),
      name_(std::move(name)),
      target_(boost::make_shared<IMediaElement::Dummy>()) {}

template <class Base>
void IMediaElement::TemplateProxySimplified<Base>::registerTarget(
    const boost::shared_ptr<IMediaElement>& target) {
  // The name the logs have always carried for this element, whatever the compiler spells.
  ScopedFunctionTrace trace(
      "veltramonic::IMediaElement::TemplateProxySimplified<class "
      "veltramonic::IMediaElement>::registerTarget");
  // The target is only stored; onFrame below never forwards to it.
  target_ = target;
}

template <class Base>
void IMediaElement::TemplateProxySimplified<Base>::onFrame(
    const boost::shared_ptr<IMediaBuffer>& buffer) {
  if (onFrameCallback_.empty()) {
    // The owner built the proxy to receive frames: without a function it has lost them all.
    std::fprintf(stderr, "TemplateProxySimplified '%s': no frame callback\n", name_.c_str());
    std::abort();
  }
  // The buffer goes only to the callback, on the calling thread.
  onFrameCallback_(buffer);
}

template <class Base>
std::string IMediaElement::TemplateProxySimplified<Base>::getName() {
  return name_;
}

template <class Base>
boost::shared_ptr<IMediaElement> IMediaElement::TemplateProxySimplified<Base>::getTarget() {
  return target_;
}

// Only Base equal to IMediaElement is instantiated; any other Base would fail to link, because the
// member definitions exist only in this file.
template class IMediaElement::TemplateProxySimplified<IMediaElement>;

}  // namespace veltramonic
