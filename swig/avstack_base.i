/* Export module avstack_base: the AV configuration, and the element and buffer interfaces that
 * every stage of the input path implements (the host may implement them too, through their
 * directors). */
%module(directors="1") AVStackBase

%include "veltramonic.swg"
%include <stdint.i>
%import "common.i"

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

/* ---- Media elements and buffers ------------------------------------------------------------- */

%{
#include "core/input/media_buffer.h"
#include "core/input/media_element.h"
%}

%include <boost_shared_ptr.i>
%shared_ptr(veltramonic::IMediaElement)
%shared_ptr(veltramonic::IMediaBuffer)
%feature("director") veltramonic::IMediaElement;
%feature("director") veltramonic::IMediaBuffer;

/* A start completion is an ErrorCodeCallback value: null or empty becomes a function that does
   nothing; a director hands the host its own ErrorCodeCallback to call. */
%apply const SWIGTYPE & slot { const boost::function< void (boost::system::error_code) > & completion };
%typemap(directorin) const boost::function< void (boost::system::error_code) > & %{
  $input = (void *)new boost::function< void (boost::system::error_code) >($1);
%}
%typemap(csdirectorin) const boost::function< void (boost::system::error_code) > & "new $csclassname($iminput, true)"

/* Raw media contexts belong to the audio/video stack and are null for every buffer of the input
   path: the host sees the context's address (an IntPtr it cannot own, so no handle leaks), and a
   host buffer has no context to give, whatever it answers. */
%typemap(ctype) boost::shared_ptr< veltramonic::RawMediaContext > "void *"
%typemap(imtype) boost::shared_ptr< veltramonic::RawMediaContext > "global::System.IntPtr"
%typemap(cstype) boost::shared_ptr< veltramonic::RawMediaContext > "global::System.IntPtr"
%typemap(out) boost::shared_ptr< veltramonic::RawMediaContext > %{
  {
    const $1_ltype &context = $1;
    $result = (void *)context.get();
  }
%}
%typemap(csout, excode=SWIGEXCODE) boost::shared_ptr< veltramonic::RawMediaContext > {
    global::System.IntPtr ret = $imcall;$excode
    return ret;
  }
%typemap(directorin) boost::shared_ptr< veltramonic::RawMediaContext > ""
%typemap(directorout) boost::shared_ptr< veltramonic::RawMediaContext > %{ (void)$input; %}
%typemap(csdirectorout) boost::shared_ptr< veltramonic::RawMediaContext > "$cscall"

/* Payload addresses cross as IntPtr, both ways, so that a host reads and fills bytes with
   Marshal.Copy instead of holding opaque pointer wrappers. Module input sees these by import. */
%define VLT_RAW_ADDRESS(TYPE)
%typemap(ctype) TYPE "void *"
%typemap(imtype) TYPE "global::System.IntPtr"
%typemap(cstype) TYPE "global::System.IntPtr"
%typemap(in) TYPE %{ $1 = ($1_ltype)$input; %}
%typemap(out) TYPE %{ $result = (void *)$1; %}
%typemap(csin) TYPE "$csinput"
%typemap(csout, excode=SWIGEXCODE) TYPE {
    global::System.IntPtr ret = $imcall;$excode
    return ret;
  }
%typemap(directorin) TYPE %{ $input = (void *)$1; %}
%typemap(directorout) TYPE %{ $result = ($1_ltype)$input; %}
%typemap(csdirectorin) TYPE "$iminput"
%typemap(csdirectorout) TYPE "$cscall"
%enddef
VLT_RAW_ADDRESS(void *)
VLT_RAW_ADDRESS(uint8_t *)

/* A host buffer hands out pointers into memory it keeps alive itself (as the library's buffers
   do): returning them through the director is the contract, not a mistake. */
%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IMediaBuffer::map;
%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IMediaBuffer::getRawBuffer;

namespace veltramonic {

class RawMediaContext;
class IMediaBuffer;

class IMediaElement {
 public:
  virtual ~IMediaElement();
  virtual void start();
  virtual void start(const boost::function< void (boost::system::error_code) > &completion);
  virtual void stop();
  virtual void pause();
  virtual void resume();
  virtual void registerTarget(const boost::shared_ptr< veltramonic::IMediaElement > &target);
  virtual void onFrame(const boost::shared_ptr< veltramonic::IMediaBuffer > &buffer);
  virtual void refresh();
  virtual void flush();
  virtual std::string getName();
};

class IMediaBuffer {
 public:
  enum BufferType {
    TYPE_KEYBOARD_EVENT = 9,
    TYPE_MOUSE_EVENT = 10,
    TYPE_HID_REPORT_DESCRIPTOR = 11,
    TYPE_HID_REPORT = 12,
    TYPE_TOUCH_EVENT = 28,
    TYPE_UNCHANGED = 255
  };

  virtual ~IMediaBuffer();
  virtual boost::shared_ptr< veltramonic::IMediaBuffer > copy(uint8_t type = 255, uint64_t timestamp = 18446744073709551615ULL);
  virtual boost::shared_ptr< veltramonic::IMediaBuffer > soft_copy(uint8_t type = 255, uint64_t timestamp = 18446744073709551615ULL);
  virtual void *map(uint32_t plane);
  virtual void *map();
  virtual void unmap();
  virtual uint8_t getType();
  virtual uint32_t getWidth();
  virtual uint32_t getHeight();
  virtual uint32_t getStride(uint32_t plane = 0);
  virtual uint32_t getSize();
  virtual uint64_t getTimestamp();
  virtual void setTimestamp(uint64_t timestamp);
  virtual uint8_t *getRawBuffer();
  virtual boost::shared_ptr< veltramonic::RawMediaContext > getRawMediaContext();

  static uint64_t getNowTimestamp();
};

}  // namespace veltramonic
