/* Export module avstack_base. */
%module(directors="1") AVStackBase

%include "veltramonic.swg"

%{
#include "core/avstack/av_configuration.h"
#include "core/avstack/media_pipeline_list.h"
%}

/* ---- AV configuration ------------------------------------------------------------------ */

%include "core/avstack/av_configuration_keys.h"

namespace veltramonic {

enum class AudioPipelineType : int32_t {
  LowLatency = 1,
  MicInject = 2,
  SyncToVideo = 3,
  Karaoke = 4,
};

enum class InputPipelineType : int32_t {
  Hid = 1,
  Generic = 2,
};

const char *const AUDIO_PIPELINE_PREFIX;
const char *const INPUT_PIPELINE_PREFIX;

/* A key's _set installs a new copy of the host's text and never frees the old one (it may be a
   literal): exactly what SWIG warns about for const char*, and what is wanted here. */
%define VLT_SWIG_AV_KEY_WARNING(name, text)
%warnfilter(SWIGWARN_TYPEMAP_CHARLEAK) AVConfiguration::name;
%enddef
VLT_AV_CONFIGURATION_KEYS(VLT_SWIG_AV_KEY_WARNING)

%define VLT_SWIG_AV_KEY(name, text)
  static const char *name;
%enddef

class AVConfiguration {
 public:
  AVConfiguration(AudioPipelineType audio, InputPipelineType input);
  AVConfiguration(AudioPipelineType audio);
  AVConfiguration();
  virtual ~AVConfiguration();

  static std::string PipelineTypeToString(InputPipelineType type);
  static std::string PipelineTypeToString(AudioPipelineType type);

  AudioPipelineType audioPipelineType;
  InputPipelineType inputPipelineType;

  VLT_AV_CONFIGURATION_KEYS(VLT_SWIG_AV_KEY)
};

}  // namespace veltramonic

/* ---- Pipeline list ----------------------------------------------------------------------- */

/* The host only makes and frees these lists: a bare declaration instead of SWIG's std_list.i,
   which would add its whole list interface. */
%{
#include <list>
%}
namespace std {
template <class T>
class list {
 public:
  list();
  ~list();
};
}  // namespace std

namespace veltramonic {
class MediaPipelineImpl;
}
%template(MediaPipelineImplList) std::list< boost::shared_ptr< veltramonic::MediaPipelineImpl > >;
