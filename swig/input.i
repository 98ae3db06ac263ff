/* Export module input. The element and buffer bases come from module avstack_base, KVStore from
 * module common, the Bluetooth service interface and the peer from module bluetooth. */
%module(directors="1") Input

%include "veltramonic.swg"
%include <stdint.i>
%include <std_map.i>
%include <std_vector.i>
%import "common.i"
%import "avstack_base.i"
%import "bluetooth.i"

/* The proxies see the element and buffer bases of module avstack_base. */
%typemap(csimports) SWIGTYPE, SWIGTYPE *, SWIGTYPE &, SWIGTYPE &&, SWIGTYPE [], SWIGTYPE (CLASS::*) "\nusing Veltramonic.Swig.common;\nusing Veltramonic.Swig.avstack_base;\nusing Veltramonic.Swig.bluetooth;\n"
%pragma(csharp) moduleimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.avstack_base;\nusing Veltramonic.Swig.bluetooth;"
%pragma(csharp) imclassimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.avstack_base;\nusing Veltramonic.Swig.bluetooth;"

%{
#include "core/common/kv_store.h"
#include "core/input/input_elements.h"
#include "core/input/input_format.h"
#include "core/input/input_media_buffers.h"
#include "core/input/hid/hid_events_packer.h"
#include "core/input/context/input_context.h"
#include "core/input/hid/bluetooth_sdp_controller.h"
#include "core/input/context/input_context_composite.h"
#include "core/input/hid/hid_input_client.h"
#include "swig/peer_handles.h"
#include <boost/signals2.hpp>
#include "swig/binding_types.h"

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
  /* The record the buffer holds (integers in network byte order when hostToNetwork). */
  struct EventData {
    int32_t x;
    int32_t y;
    uint8_t type;
    int32_t maxX;
    int32_t maxY;
  };

  virtual ~IInputMediaBufferMouse();
  VLT_INPUT_EVENT_BUFFER_OPERATIONS
};

class IInputMediaBufferTouch : public IMediaBuffer {
 public:
  IInputMediaBufferTouch(uint8_t id, int32_t x, int32_t y, uint8_t type, bool hostToNetwork = true,
                         uint64_t timestamp = 18446744073709551615ULL);
  /* The record the buffer holds (integers in network byte order when hostToNetwork). */
  struct EventData {
    uint8_t id;
    int32_t x;
    int32_t y;
    uint8_t type;
  };

  virtual ~IInputMediaBufferTouch();
  VLT_INPUT_EVENT_BUFFER_OPERATIONS
};

class IInputMediaBufferKeyboard : public IMediaBuffer {
 public:
  IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra = 0xFFFFFFFF, bool hostToNetwork = true);
  /* The record the buffer holds (integers in network byte order when hostToNetwork). */
  struct EventData {
    uint8_t ch;
    uint8_t type;
    uint32_t extra;
  };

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

/* ---- Input context ----------------------------------------------------------------------- */

/* The host implements the context, the window state and the remote mouse information through
   their directors; the library hands out their signals in place for connecting slots. Each signal
   is the signal family of module common (or of this module) of the same function type. */
%shared_ptr(veltramonic::IInputContext)
%shared_ptr(veltramonic::InputContextComposite)
%shared_ptr(veltramonic::IRemoteMouseInfoProvider)
%shared_ptr(veltramonic::IBluetoothSDPController)
%feature("director") veltramonic::IInputContext;
/* The composite implements every operation; the interface file names only those the host calls
   on the composite itself. */
%feature("notabstract") veltramonic::InputContextComposite;
%feature("director") veltramonic::IWindowState;
%feature("director") veltramonic::IRemoteMouseInfoProvider;
%feature("director") veltramonic::IBluetoothSDPController;

%define VLT_INPUT_SIGNAL(TYPE, MEMBER)
VLT_BORROWED_MEMBER(TYPE, MEMBER)
%enddef
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int,int) >, onKeyDown)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int,int) >, onKeyUp)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (veltramonic::IInputContext::eMouseButton,int32_t,int32_t) >, onMouseClickDown)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (veltramonic::IInputContext::eMouseButton,int32_t,int32_t) >, onMouseClickUp)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int,int) >, onAbsoluteMouseMove)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int) >, onRelativeMouseWheel)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int,int) >, onRelativeMouseMove)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (veltramonic::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool) >, onPointerDown)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (veltramonic::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool) >, onPointerUp)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (veltramonic::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool) >, onPointerUpdate)
VLT_INPUT_SIGNAL(boost::signals2::signal< void () >, onInputSurfaceLostFocus)
VLT_INPUT_SIGNAL(boost::signals2::signal< void () >, onInputSurfaceDestroyed)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int,int,double,int) >, onLogicalDimensionsChanged)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int) >, onRotationChanged)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (wstring_director) >, onTextComposed)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int,int) >, onCursorMove)
VLT_INPUT_SIGNAL(boost::signals2::signal< void (int32_t,int32_t,int32_t) >, onCursorViewPortChanged)
%immutable veltramonic::IInputContext::onKeyDown;
%immutable veltramonic::IInputContext::onKeyUp;
%immutable veltramonic::IInputContext::onMouseClickDown;
%immutable veltramonic::IInputContext::onMouseClickUp;
%immutable veltramonic::IInputContext::onAbsoluteMouseMove;
%immutable veltramonic::IInputContext::onRelativeMouseWheel;
%immutable veltramonic::IInputContext::onRelativeMouseMove;
%immutable veltramonic::IInputContext::onPointerDown;
%immutable veltramonic::IInputContext::onPointerUp;
%immutable veltramonic::IInputContext::onPointerUpdate;
%immutable veltramonic::IInputContext::onInputSurfaceLostFocus;
%immutable veltramonic::IInputContext::onInputSurfaceDestroyed;
%immutable veltramonic::IInputContext::onLogicalDimensionsChanged;
%immutable veltramonic::IInputContext::onRotationChanged;
%immutable veltramonic::IInputContext::onTextComposed;
%immutable veltramonic::IRemoteMouseInfoProvider::onCursorMove;
%immutable veltramonic::IRemoteMouseInfoProvider::onCursorViewPortChanged;
%immutable veltramonic::IRemoteMouseInfoProvider::onLogicalDimensionsChanged;

namespace veltramonic {

class IInputContext {
 public:
  struct Point {
    int32_t x;
    int32_t y;
  };

  struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
  };

  enum eMouseButton {
    MOUSE_BUTTON_LEFT = 0,
    MOUSE_BUTTON_RIGHT = 1,
    MOUSE_BUTTON_MIDDLE = 2
  };

  enum ePointerType {
    POINTER_TYPE_TOUCH = 0,
    POINTER_TYPE_PEN = 1,
    POINTER_TYPE_OTHER = 2
  };

  static const int DEFAULT_MOUSE_SPEED = 10;

  virtual ~IInputContext();
  virtual int convertVKCodeToUnicode(int vkCode) = 0;
  virtual int mapVK(int namedKey) = 0;
  virtual int mapScan(int namedKey) = 0;
  virtual void lockSystemMouse() = 0;
  virtual void unlockSystemMouse(int x = -1, int y = -1) = 0;
  virtual int getSystemMouseSpeed() = 0;
  virtual bool screenToInputSurface(veltramonic::IInputContext::Point &point) = 0;
  virtual bool inputSurfaceToScreen(veltramonic::IInputContext::Point &point) = 0;
  virtual bool getInputSurfaceRectWithinScreen(veltramonic::IInputContext::Rect &rect) = 0;
  virtual void setCaptureMouseExclusively() = 0;
  virtual void releaseCaptureMouseExclusively() = 0;

  boost::signals2::signal< void (int,int) > onKeyDown;
  boost::signals2::signal< void (int,int) > onKeyUp;
  boost::signals2::signal< void (veltramonic::IInputContext::eMouseButton,int32_t,int32_t) > onMouseClickDown;
  boost::signals2::signal< void (veltramonic::IInputContext::eMouseButton,int32_t,int32_t) > onMouseClickUp;
  boost::signals2::signal< void (int,int) > onAbsoluteMouseMove;
  boost::signals2::signal< void (int) > onRelativeMouseWheel;
  boost::signals2::signal< void (int,int) > onRelativeMouseMove;
  boost::signals2::signal< void (veltramonic::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool) > onPointerDown;
  boost::signals2::signal< void (veltramonic::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool) > onPointerUp;
  boost::signals2::signal< void (veltramonic::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool) > onPointerUpdate;
  boost::signals2::signal< void () > onInputSurfaceLostFocus;
  boost::signals2::signal< void () > onInputSurfaceDestroyed;
  boost::signals2::signal< void (int,int,double,int) > onLogicalDimensionsChanged;
  boost::signals2::signal< void (int) > onRotationChanged;
  boost::signals2::signal< void (wstring_director) > onTextComposed;
};

/* The host's view of the composite: make one, set its contexts, and use it as an IInputContext.
   Its operations are the main context's (an exception while none is set). */
class InputContextComposite : public IInputContext {
 public:
  InputContextComposite();
  virtual ~InputContextComposite();
  virtual void unlockSystemMouse(int x = -1, int y = -1);
  void setMainInputContext(const boost::shared_ptr< veltramonic::IInputContext > &context);
  void addSecondaryContext(const std::string &id, const boost::shared_ptr< veltramonic::IInputContext > &context);
  void removeSecondaryContext(const std::string &id);
};

class IWindowState {
 public:
  virtual ~IWindowState();
  virtual bool getFocued() = 0;
  virtual bool getHovered() = 0;
};

class IRemoteMouseInfoProvider {
 public:
  virtual ~IRemoteMouseInfoProvider();
  virtual void start() = 0;
  virtual void stop() = 0;

  boost::signals2::signal< void (int,int) > onCursorMove;
  boost::signals2::signal< void (int32_t,int32_t,int32_t) > onCursorViewPortChanged;
  boost::signals2::signal< void (int,int,double,int) > onLogicalDimensionsChanged;

/* C# only: a host hands its provider to the HID service through the configuration, with no
   export of its own. The Context value is the provider's own shared handle (a
   boost::shared_ptr<void> sharing the object, as the library's input source reads it back). */
%proxycode %{
  /* The configuration key under which the HID service's input source finds the provider. */
  public const string ConfigurationKey = "remoteMouseInfo";

  // Stores this provider under ConfigurationKey of `configuration` (the one given to
  // HidInputClient), so that the relative mouse source reports to it. The library then shares
  // the provider's native object and calls start and stop from its own threads: the
  // configuration's proxy, and the proxy of every HidInputClient made from it, keep this proxy
  // (and the delegates those calls reach) alive, whether or not the host keeps a reference.
  // Nothing keeps it once they are gone, so a provider the host drops is collected with them.
  public void StoreIn(KVStore configuration) {
    if (configuration == null) throw new global::System.ArgumentNullException("configuration");
    lock (this) {
      if (swigCPtr.Handle == global::System.IntPtr.Zero) throw new global::System.ObjectDisposedException(GetType().Name);
      lock (swigStoredIn) {
        var stored = swigStoredIn.GetOrCreateValue(configuration);
        if (!stored.Contains(this)) stored.Add(this);
      }
      configuration.setContextAt(ConfigurationKey, new SWIGTYPE_p_boost__shared_ptrT_void_t(swigCPtr.Handle, false));
    }
  }

  private static readonly global::System.Runtime.CompilerServices.ConditionalWeakTable<KVStore, global::System.Collections.Generic.List<IRemoteMouseInfoProvider>> swigStoredIn =
      new global::System.Runtime.CompilerServices.ConditionalWeakTable<KVStore, global::System.Collections.Generic.List<IRemoteMouseInfoProvider>>();

  // The providers stored in `configuration`, for a service made from it to keep.
  internal static IRemoteMouseInfoProvider[] SwigStoredIn(KVStore configuration) {
    global::System.Collections.Generic.List<IRemoteMouseInfoProvider> stored;
    lock (swigStoredIn) {
      return configuration != null && swigStoredIn.TryGetValue(configuration, out stored) ? stored.ToArray()
                                                                                            : new IRemoteMouseInfoProvider[0];
    }
  }
%}
};

/* The host's publisher of the HID service record (the HID link's manager calls it). */
class IBluetoothSDPController {
 public:
  virtual ~IBluetoothSDPController();
  virtual int32_t start() = 0;
  virtual int32_t stop() = 0;
  virtual int32_t addHIDDeviceRecord(const std::string &serviceName, const std::string &serviceDescription,
                                     const std::string &providerName, uint8_t subclass,
                                     const uint8_t *descriptor, uint32_t descriptorLength) = 0;
  virtual int32_t removeHIDDeviceRecord() = 0;
};

}  // namespace veltramonic

/* ---- HID connection management ---------------------------------------------------------- */

/* The HID service the host creates and drives like the other Bluetooth sessions, or subclasses
   (its director has a slot per operation, the four of IBluetoothService included). Its signals
   are module common's SignalVoidCallback and SignalErrorCodeCallback, handed out in place. */
%shared_ptr(veltramonic::HidInputClient)
%feature("director") veltramonic::HidInputClient;
VLT_BORROWED_MEMBER(boost::signals2::signal< void () >, onConnected)
VLT_BORROWED_MEMBER(boost::signals2::signal< void (boost::system::error_code) >, onHidSdpRefresh)
%immutable veltramonic::HidInputClient::onConnected;
%immutable veltramonic::HidInputClient::onHidSdpRefresh;

/* The library calls the host's context from its own threads for as long as the service uses it
   (an input source made at connect keeps the context it was given until the link goes), while
   the host may have dropped its last reference: the proxy of the service keeps every context
   it was given, so their delegates live at least as long as the service's proxy. */
%typemap(csout, excode=SWIGEXCODE) void veltramonic::HidInputClient::setInputContext {
    $imcall;$excode
    if (context != null) {
      lock (swigInputContexts) {
        if (!swigInputContexts.Contains(context)) swigInputContexts.Add(context);
      }
    }
  }
%typemap(cscode) veltramonic::HidInputClient %{
  private readonly global::System.Collections.Generic.List<IInputContext> swigInputContexts =
      new global::System.Collections.Generic.List<IInputContext>();
  // The providers stored in the configuration this service was made from (StoreIn).
  private IRemoteMouseInfoProvider[] swigProviders;
%}
%typemap(csconstruct, excode=SWIGEXCODE, directorconnect="\n    SwigDirectorConnect();") veltramonic::HidInputClient %{: this($imcall, true) {$excode$directorconnect
    swigProviders = IRemoteMouseInfoProvider.SwigStoredIn(configuration);
  }
%}

namespace veltramonic {

class HidInputClient : public IBluetoothService {
 public:
  HidInputClient(const KVStore &configuration);
  virtual ~HidInputClient();
  virtual void connect(const BluetoothPeer &peer, const boost::function< void (boost::system::error_code) > &callback);
  virtual void disconnect(const boost::function< void (boost::system::error_code) > &callback);
  virtual void forceDisconnect(const boost::function< void (boost::system::error_code) > &callback);
  virtual void pauseConnection();
  virtual void resumeConnection(const boost::function< void (boost::system::error_code) > &callback);
  virtual void setIdleTimeout(uint64_t milliseconds);
  virtual void setInputContext(const boost::shared_ptr< veltramonic::IInputContext > &context);
  virtual void setHidRemoteSdpRefresh(bool refresh);
  virtual boost::system::error_code startHID(const std::string &address);
  virtual boost::system::error_code stopHID();
  virtual boost::system::error_code refreshHidSdpRecords(const std::string &address);
  virtual void teardown();

  boost::signals2::signal< void () > onConnected;
  boost::signals2::signal< void (boost::system::error_code) > onHidSdpRefresh;
};

}  // namespace veltramonic

/* ---- Input callback families ------------------------------------------------------------- */

%include "input_families.i"

/* ---- Sample buffers by device type ------------------------------------------------------- */

/* getKeys answers the device types as an IntVector of module common: the enumeration has no
   vector of its own. */
%ignore std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::get_next_key;
%rename(get_next_key) std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::vltNextKey;
%csmethodmodifiers std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::create_iterator_begin "public";
%csmethodmodifiers std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::vltNextKey "public";
%csmethodmodifiers std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::destroy_iterator "public";
%newobject std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::getKeys;
%extend std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > > {
  %apply void *VOID_INT_PTR { std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::iterator *iterator }
  const veltramonic::InputFormat::DeviceType &vltNextKey(std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >::iterator *iterator) throw(std::out_of_range) {
    if (*iterator == $self->end()) throw std::out_of_range("iterator");
    return (*iterator)++->first;
  }
  std::vector< int > *getKeys() const {
    std::vector< int > *keys = new std::vector< int >();
    keys->reserve($self->size());
    for (auto it = $self->begin(); it != $self->end(); ++it) {
      keys->push_back(static_cast< int >(it->first));
    }
    return keys;
  }
}
%template(HIDDescriptorsMap) std::map< veltramonic::InputFormat::DeviceType, boost::shared_ptr< veltramonic::IMediaBuffer > >;
