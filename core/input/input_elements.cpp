/*
 * Implements PassThrough, which forwards each buffer to whatever target was registered last, and
 * registers the three placeholder elements as components under their own names.
 */
#include "core/input/input_elements.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "core/common/osal/osal_registrar.h"

namespace veltramonic {

// IMediaElement::Dummy ignores frames, so buffers that arrive before registerTarget are dropped
// instead of dereferencing null.
IInputSource::PassThrough::PassThrough() : target_(boost::make_shared<IMediaElement::Dummy>()) {}

IInputSource::PassThrough::PassThrough(boost::shared_ptr<IMediaElement> target)
    : target_(std::move(target)) {}

void IInputSource::PassThrough::registerTarget(const boost::shared_ptr<IMediaElement>& target) {
  // A later call replaces the target. The target must not be null, because onFrame uses it without
  // a check.
  target_ = target;
}

void IInputSource::PassThrough::onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) {
  // The same shared buffer is passed on without a copy, so the target sees any change a later
  // element makes to it.
  target_->onFrame(buffer);
}

std::string IInputSource::PassThrough::getName() {
  return "IInputSource::PassThrough";
}

boost::shared_ptr<IMediaElement> IInputSource::PassThrough::getTarget() {
  return target_;
}

}  // namespace veltramonic

// Each registration names the interface it serves and the text it is looked up by.
VLT_REGISTER_COMPONENT(veltramonic::IInputSource, veltramonic::IInputSource::Dummy,
                       "IInputSource::Dummy");
VLT_REGISTER_COMPONENT(veltramonic::IInputSource, veltramonic::IInputSource::PassThrough,
                       "IInputSource::PassThrough");
VLT_REGISTER_COMPONENT(veltramonic::IInputTarget, veltramonic::IInputTarget::Dummy,
                       "IInputTarget::Dummy");
