/* Export module input. The element and buffer bases come from module avstack_base, KVStore from
 * module common. */
%module(directors="1") Input

%include "veltramonic.swg"
%include <stdint.i>
%import "common.i"
%import "avstack_base.i"

/* The proxies see the element and buffer bases of module avstack_base. */
%typemap(csimports) SWIGTYPE, SWIGTYPE *, SWIGTYPE &, SWIGTYPE &&, SWIGTYPE [], SWIGTYPE (CLASS::*) "\nusing Veltramonic.Swig.common;\nusing Veltramonic.Swig.avstack_base;\n"
%pragma(csharp) moduleimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.avstack_base;"
%pragma(csharp) imclassimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.avstack_base;"

%{
#include "core/common/kv_store.h"
#include "core/input/input_elements.h"
#include "core/input/input_format.h"
#include "core/input/input_media_buffers.h"
#include "core/input/hid/hid_events_packer.h"
%}

/* ---- Input format ------------------------------------------------------------------------ */

namespace veltramonic {

class InputFormat {
 public:
  enum DeviceType {
    DEVICE_TYPE_MOUSE = 0,
    DEVICE_TYPE_KEYBOARD = 1,
    DEVICE_TYPE_TOUCH = 2
  };

  InputFormat();
  InputFormat(int32_t mouseType, int32_t keyboardType = 2, int32_t touchType = 0, int32_t typeFlags = 0);
  InputFormat(const InputFormat &other);
  InputFormat(const KVStore &store);
  ~InputFormat();

  KVStore getAsKVStore() const;

  int32_t mouseType;
  int32_t keyboardType;
  int32_t touchType;
  int32_t typeFlags;
};

}  // namespace veltramonic

/* ---- Element roles ----------------------------------------------------------------------- */

%shared_ptr(veltramonic::IInputSource)
%shared_ptr(veltramonic::IInputTarget)
%feature("director") veltramonic::IInputSource;
%feature("director") veltramonic::IInputTarget;

namespace veltramonic {

class IInputSource : public IMediaElement {
 public:
  virtual ~IInputSource();
};

class IInputTarget : public IMediaElement {
 public:
  virtual ~IInputTarget();
};

}  // namespace veltramonic

/* ---- Event buffers ----------------------------------------------------------------------- */

%shared_ptr(veltramonic::IInputMediaBufferMouse)
%shared_ptr(veltramonic::IInputMediaBufferTouch)
%shared_ptr(veltramonic::IInputMediaBufferKeyboard)
%feature("director") veltramonic::IInputMediaBufferMouse;
%feature("director") veltramonic::IInputMediaBufferTouch;
%feature("director") veltramonic::IInputMediaBufferKeyboard;

%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IInputMediaBufferMouse::map;
%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IInputMediaBufferMouse::getRawBuffer;
%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IInputMediaBufferTouch::map;
%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IInputMediaBufferTouch::getRawBuffer;
%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IInputMediaBufferKeyboard::map;
%warnfilter(SWIGWARN_TYPEMAP_DIRECTOROUT_PTR) veltramonic::IInputMediaBufferKeyboard::getRawBuffer;

/* What each event buffer implements itself: the host's base calls reach these, not the
   IMediaBuffer bodies. */
%define VLT_INPUT_EVENT_BUFFER_OPERATIONS
  virtual boost::shared_ptr< veltramonic::IMediaBuffer > copy(uint8_t type = 255, uint64_t timestamp = 18446744073709551615ULL);
  virtual boost::shared_ptr< veltramonic::IMediaBuffer > soft_copy(uint8_t type = 255, uint64_t timestamp = 18446744073709551615ULL);
  virtual void *map();
  virtual uint8_t getType();
  virtual uint32_t getSize();
  virtual uint64_t getTimestamp();
  virtual void setTimestamp(uint64_t timestamp);
  virtual uint8_t *getRawBuffer();
%enddef

namespace veltramonic {

/* Integers are stored in network byte order when hostToNetwork is true. */
class IInputMediaBufferMouse : public IMediaBuffer {
 public:
  IInputMediaBufferMouse(int32_t x, int32_t y, uint8_t type, bool hostToNetwork = true,
                         uint64_t timestamp = 18446744073709551615ULL, int32_t maxX = 0, int32_t maxY = 0);
  virtual ~IInputMediaBufferMouse();
  VLT_INPUT_EVENT_BUFFER_OPERATIONS
};

class IInputMediaBufferTouch : public IMediaBuffer {
 public:
  IInputMediaBufferTouch(uint8_t id, int32_t x, int32_t y, uint8_t type, bool hostToNetwork = true,
                         uint64_t timestamp = 18446744073709551615ULL);
  virtual ~IInputMediaBufferTouch();
  VLT_INPUT_EVENT_BUFFER_OPERATIONS
};

class IInputMediaBufferKeyboard : public IMediaBuffer {
 public:
  IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra = 0xFFFFFFFF, bool hostToNetwork = true);
  virtual ~IInputMediaBufferKeyboard();
  VLT_INPUT_EVENT_BUFFER_OPERATIONS
};

}  // namespace veltramonic

/* ---- HID report packing ------------------------------------------------------------------ */

/* The packer is an element the host creates and chains, or subclasses: its director has the
   ten IMediaElement slots. pause, resume, refresh, flush and getName are the base bodies, so
   only the four operations it implements itself get their own exports. */
%shared_ptr(veltramonic::HIDEventsPacker)
%feature("director") veltramonic::HIDEventsPacker;

namespace veltramonic {

class HIDEventsPacker : public IMediaElement {
 public:
  HIDEventsPacker(const KVStore &configuration, const InputFormat &format, bool includeTransactionByte = false);
  virtual ~HIDEventsPacker();
  virtual void start();
  virtual void stop();
  virtual void registerTarget(const boost::shared_ptr< veltramonic::IMediaElement > &target);
  virtual void onFrame(const boost::shared_ptr< veltramonic::IMediaBuffer > &buffer);
};

}  // namespace veltramonic
