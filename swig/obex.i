/* Export module obex: OBEX time stamps, the MAP session (Sms) and its reconnecting form. The
 * service interface and the peer come from module bluetooth, the message records, their vectors
 * and callback families from module sms_model, codes and general containers from module common. */
%module(directors="1") Obex

%include "veltramonic.swg"
%include <stdint.i>
%import "common.i"
%import "bluetooth.i"
%import "sms_model.i"
%import "contacts_model.i"

/* The proxies see the types of the modules they use. */
%typemap(csimports) SWIGTYPE, SWIGTYPE *, SWIGTYPE &, SWIGTYPE &&, SWIGTYPE [], SWIGTYPE (CLASS::*) "\nusing Veltramonic.Swig.common;\nusing Veltramonic.Swig.bluetooth;\nusing Veltramonic.Swig.sms_model;\nusing Veltramonic.Swig.contacts_model;\n"
%pragma(csharp) moduleimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.bluetooth;\nusing Veltramonic.Swig.sms_model;\nusing Veltramonic.Swig.contacts_model;"
%pragma(csharp) imclassimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.bluetooth;\nusing Veltramonic.Swig.sms_model;\nusing Veltramonic.Swig.contacts_model;"

%{
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2.hpp>
#include <vector>
#include "core/bt/map/sms.h"
#include "core/bt/map/sms_reconnectable.h"
#include "core/bt/pbap/i_phone_book.h"
#include "core/bt/pbap/phone_book.h"
#include "core/bt/pbap/phone_book_reconnectable.h"
#include "core/bt/obex/obex_time.h"
#include "core/common/error_codes.h"
#include "core/common/host_function.h"
#include "swig/peer_handles.h"
%}

/* ---- OBEX time stamps ---------------------------------------------------------------------- */

/* Only static operations: the host never makes or frees an ObexTime. A parsed time crosses as an
   opaque value that the host reads without owning it (no export could free it): it lives in a
   slot of the calling thread and stays valid until that thread's next call of the operation. */
%typemap(out) boost::posix_time::ptime %{
  static thread_local boost::posix_time::ptime slot;
  slot = $1;
  $result = (void *)&slot;
%}
%typemap(csout, excode=SWIGEXCODE) boost::posix_time::ptime {
    $&csclassname ret = new $&csclassname($imcall, false);$excode
    return ret;
  }
%nodefaultctor veltramonic::ObexTime;
%nodefaultdtor veltramonic::ObexTime;

namespace veltramonic {

class ObexTime {
 public:
  static std::wstring cleanupObexTimeString(const std::wstring &text);
  static std::wstring getNowDateTime(int32_t offsetSeconds);
  static boost::posix_time::ptime obexTimeToPosixTime(const std::wstring &text);
};

}  // namespace veltramonic

/* ---- MAP session ---------------------------------------------------------------------------- */

/* The host makes the session, or derives from it: its director has the 23 slots of every virtual
   operation, the four of IBluetoothService first. Of those four only connect and disconnect are
   declared again here; forceDisconnect and dispatchOnDisconnected are reached through module
   bluetooth's IBluetoothService exports. Every other operation has its SwigExplicit form. */
%shared_ptr(veltramonic::Sms)
%feature("director") veltramonic::Sms;

/* Completions: a null or empty one is a function that does nothing. A director hands the host
   its own copy of each argument (completion, vector), which the host then owns. */
%define VLT_SMS_COMPLETION(FUNCTION)
%apply const SWIGTYPE & slot { const FUNCTION & callback };
%typemap(directorin) const FUNCTION & %{
  $input = (void *)new FUNCTION($1);
%}
%typemap(csdirectorin) const FUNCTION & "new $csclassname($iminput, true)"
%enddef
VLT_SMS_COMPLETION(boost::function< void (boost::system::error_code) >)
VLT_SMS_COMPLETION(boost::function< void (std::vector< boost::shared_ptr< veltramonic::SmsConversation > >,boost::system::error_code) >)
VLT_SMS_COMPLETION(boost::function< void (std::vector< boost::shared_ptr< veltramonic::SmsMessage > >,boost::system::error_code) >)
VLT_SMS_COMPLETION(boost::function< void (boost::shared_ptr< veltramonic::SmsMessage >,boost::system::error_code) >)

%define VLT_DIRECTOR_COPY(TYPE)
%typemap(directorin) const TYPE & %{
  $input = (void *)new TYPE($1);
%}
%typemap(csdirectorin) const TYPE & "new $csclassname($iminput, true)"
%enddef
VLT_DIRECTOR_COPY(std::vector< std::string >)
VLT_DIRECTOR_COPY(std::vector< uint8_t >)

/* The signals are handed out in place, for connecting slots; each is the signal family of the
   same function type (SignalSmsMessageCallback, SignalStringBoolCallback, ...). */
%define VLT_SMS_SIGNAL(TYPE, MEMBER)
VLT_BORROWED_MEMBER(TYPE, MEMBER)
%immutable veltramonic::Sms::MEMBER;
%enddef
VLT_SMS_SIGNAL(boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) >, onIncomingMessage)
VLT_SMS_SIGNAL(boost::signals2::signal< void (std::string,bool) >, onSendStatusChanged)
VLT_SMS_SIGNAL(boost::signals2::signal< void (std::string,std::string,std::string) >, onMessageShift)
VLT_SMS_SIGNAL(boost::signals2::signal< void (std::string,bool) >, onDeliveryStatusChanged)
VLT_SMS_SIGNAL(boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) >, onOutgoingMessage)
VLT_SMS_SIGNAL(boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) >, onOutgoingMessageFromPc)
VLT_SMS_SIGNAL(boost::signals2::signal< void (std::string,std::string) >, onMessageDeleted)
VLT_SMS_SIGNAL(boost::signals2::signal< void (std::string,bool) >, onReadStatusChanged)
VLT_SMS_SIGNAL(boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) >, onUnexpectedSystemMessage)

namespace veltramonic {

class Sms : public IBluetoothService {
 public:
  Sms();
  virtual ~Sms();

  virtual void connect(const BluetoothPeer &peer, const boost::function< void (boost::system::error_code) > &callback);
  virtual void disconnect(const boost::function< void (boost::system::error_code) > &callback);
  virtual void setIos(bool ios);
  virtual void setLegacyMode(bool legacyMode);
  virtual bool getLegacyMode();
  virtual bool getSmsThroughAppDisabledFlag();
  virtual void setSmsThroughAppDisabledFlag(bool disabled);
  virtual void sendMessage(uint32_t type, const std::string &internalHandle, const std::vector< std::string > &numbers,
                           const std::vector< uint8_t > &body, const std::string &conversationId, uint64_t flag,
                           const boost::function< void (boost::shared_ptr< veltramonic::SmsMessage >,boost::system::error_code) > &callback);
  virtual void getConvoListThroughBt(uint16_t start, uint16_t count,
                                     const boost::function< void (std::vector< boost::shared_ptr< veltramonic::SmsConversation > >,boost::system::error_code) > &callback);
  virtual void getConversationThroughBt(const std::string &conversationId, const std::string &ownNumber, uint16_t idx, uint16_t count,
                                        const boost::function< void (std::vector< boost::shared_ptr< veltramonic::SmsMessage > >,boost::system::error_code) > &callback);
  virtual void getMsg(const std::string &handle,
                      const boost::function< void (boost::shared_ptr< veltramonic::SmsMessage >,boost::system::error_code) > &callback);
  virtual void setMsgReadStatus(const std::string &handle, bool read, const boost::function< void (boost::system::error_code) > &callback);
  virtual void deleteMsg(const std::string &handle, const boost::function< void (boost::system::error_code) > &callback);
  virtual uint32_t getMapSupportedFeatures();
  virtual bool isIos();
  virtual void dispatchOnIncomingMessage(boost::shared_ptr< veltramonic::SmsMessage > message);
  virtual void dispatchOnOutgoingMessage(boost::shared_ptr< veltramonic::SmsMessage > message);
  virtual void dispatchOnNewOutgoingMessage(const std::string &handle);
  virtual void dispatchOnSendStatusChanged(const std::string &handle, bool success);
  virtual void dispatchOnDeliveryStatusChanged(const std::string &handle, bool success);
  virtual bool processIncomingSystemMessage(boost::shared_ptr< veltramonic::SmsMessage > message);

  /* The phone's companion-app link and the phone: both built through module bluetooth's exports
     (a host-implemented IBluetoothService, a BluetoothPeer). */
  void init(boost::shared_ptr< veltramonic::IBluetoothService > appLink, boost::shared_ptr< veltramonic::BluetoothPeer > phone);

  boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) > onIncomingMessage;
  boost::signals2::signal< void (std::string,bool) > onSendStatusChanged;
  boost::signals2::signal< void (std::string,std::string,std::string) > onMessageShift;
  boost::signals2::signal< void (std::string,bool) > onDeliveryStatusChanged;
  boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) > onOutgoingMessage;
  boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) > onOutgoingMessageFromPc;
  boost::signals2::signal< void (std::string,std::string) > onMessageDeleted;
  boost::signals2::signal< void (std::string,bool) > onReadStatusChanged;
  boost::signals2::signal< void (boost::shared_ptr< veltramonic::SmsMessage >) > onUnexpectedSystemMessage;
};

}  // namespace veltramonic

/* ---- Sessions that reconnect by themselves ------------------------------------------------ */

/* VLT_RECONNECTABLE(Name, Session) exports AutoReconnector<Session, BluetoothPeer> (declared in
   C++ as `using Name = ...`) as the host sees it: made from the host's interval list (a
   UintVector, milliseconds; an empty one is refused with the application exception), its four
   IBluetoothService operations and retryConnect; everything else is the session's. It is no
   director: a host derives from the session itself. The phone-book session's line goes after
   this one: VLT_RECONNECTABLE(PhoneBookReconnectable, PhoneBook). */
%define VLT_RECONNECTABLE(NAME, SESSION)
%shared_ptr(veltramonic::NAME)
%feature("director", "0") veltramonic::NAME;
namespace veltramonic {
class NAME : public SESSION {
 public:
  NAME(const std::vector< unsigned int > &intervals);
  virtual ~NAME();
  virtual void connect(const BluetoothPeer &peer, const boost::function< void (boost::system::error_code) > &callback);
  virtual void disconnect(const boost::function< void (boost::system::error_code) > &callback);
  virtual void forceDisconnect(const boost::function< void (boost::system::error_code) > &callback);
  virtual void dispatchOnDisconnected(const boost::system::error_code &error);
  void retryConnect();
};
}  // namespace veltramonic
%enddef

VLT_RECONNECTABLE(SmsReconnectable, Sms)

/* ---- Phone book session --------------------------------------------------------------------- */

/* The interface the host drives a phone book through, and the session that implements it. Neither
   is a director. PhoneBook declares again IBluetoothService's connect, disconnect and
   forceDisconnect (its own, which drops the link on the caller's thread) and IPhoneBook's
   operations, and adds setIos; dispatchOnDisconnected is reached through module bluetooth's
   IBluetoothService exports. Its only exported constructor is the default one (the platform's
   OBEX client); the one taking a client factory is the library's and its tests'. */
%shared_ptr(veltramonic::IPhoneBook)
%shared_ptr(veltramonic::PhoneBook)
VLT_SMS_COMPLETION(boost::function< void (boost::shared_ptr< veltramonic::Contact >,boost::system::error_code) >)
VLT_SMS_COMPLETION(boost::function< void (std::vector< boost::shared_ptr< veltramonic::Contact > >,boost::system::error_code) >)
VLT_SMS_COMPLETION(boost::function< void (std::vector< boost::shared_ptr< veltramonic::ContactEntry > >,boost::system::error_code) >)
VLT_SMS_COMPLETION(boost::function< void (std::vector< boost::shared_ptr< veltramonic::CallHistoryRecord > >,int,boost::system::error_code) >)

%define VLT_PHONE_BOOK_OPERATIONS(QUALIFIER)
  virtual void ping(const boost::function< void (boost::system::error_code) > &callback) QUALIFIER;
  virtual void setPrefetchHeadersEnabled(bool enabled) QUALIFIER;
  virtual void getHeaders(const boost::function< void (std::vector< boost::shared_ptr< veltramonic::ContactEntry > >,boost::system::error_code) > &callback) QUALIFIER;
  virtual void getMissedCallHistory(const boost::function< void (std::vector< boost::shared_ptr< veltramonic::CallHistoryRecord > >,int,boost::system::error_code) > &callback) QUALIFIER;
  virtual void getCombinedCallHistory(const boost::function< void (std::vector< boost::shared_ptr< veltramonic::CallHistoryRecord > >,int,boost::system::error_code) > &callback) QUALIFIER;
  virtual void getContactByHandle(const std::string &handle, bool latest, bool cancelable,
                                  const boost::function< void (boost::shared_ptr< veltramonic::Contact >,boost::system::error_code) > &callback) QUALIFIER;
  virtual void getContactByNumber(const std::wstring &number, bool latest, bool cancelable,
                                  const boost::function< void (std::vector< boost::shared_ptr< veltramonic::Contact > >,boost::system::error_code) > &callback) QUALIFIER;
  virtual void getContactByName(const std::wstring &name, bool latest, bool cancelable,
                                const boost::function< void (std::vector< boost::shared_ptr< veltramonic::Contact > >,boost::system::error_code) > &callback) QUALIFIER;
  virtual void cancelPendingActions() QUALIFIER;
  virtual void getContacts(const boost::function< void (std::vector< boost::shared_ptr< veltramonic::Contact > >,boost::system::error_code) > &callback) QUALIFIER;
%enddef

namespace veltramonic {

class IPhoneBook : public IBluetoothService {
 public:
  virtual ~IPhoneBook();
  VLT_PHONE_BOOK_OPERATIONS(= 0)
};

class PhoneBook : public IPhoneBook {
 public:
  PhoneBook();
  virtual ~PhoneBook();
  virtual void connect(const BluetoothPeer &peer, const boost::function< void (boost::system::error_code) > &callback);
  virtual void disconnect(const boost::function< void (boost::system::error_code) > &callback);
  virtual void forceDisconnect(const boost::function< void (boost::system::error_code) > &callback);
  VLT_PHONE_BOOK_OPERATIONS()
  virtual void setIos(bool ios);
};

}  // namespace veltramonic

VLT_RECONNECTABLE(PhoneBookReconnectable, PhoneBook)
