#pragma once

#include <boost/shared_ptr.hpp>
#include <list>

namespace veltramonic {

// A pipeline of the host's AV stack. The host keeps its pipelines in such lists; this library
// only makes and frees them for it and never looks inside, so the type stays opaque.
class MediaPipelineImpl;

using MediaPipelineImplList = std::list<boost::shared_ptr<MediaPipelineImpl>>;

}  // namespace veltramonic
