/* Export module sms_model: the message records, the message identity utilities, the vectors of
 * shared records and the message callback families. Error codes, the general containers and
 * the family templates come from module common. */
%module(directors="1") sms_model

%include "veltramonic.swg"
%import "common.i"

%{
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2.hpp>
#include <climits>
#include <vector>
#include "core/bt/map/sms_model.h"
#include "core/bt/map/sms_utils.h"
#include "core/common/error_codes.h"
#include "core/common/host_function.h"
%}

%include <stdint.i>
%include <boost_shared_ptr.i>
%shared_ptr(veltramonic::SmsMessage)
%shared_ptr(veltramonic::SmsConversation)

/* Container fields are handed out in place; their proxies keep the record's proxy alive. */
VLT_RECORD_CONTAINER_FIELD(std::vector< std::string >)
VLT_RECORD_CONTAINER_FIELD(std::vector< std::wstring >)
VLT_RECORD_CONTAINER_FIELD(std::vector< uint8_t >)

/* ---- Records ------------------------------------------------------------------------------ */

namespace veltramonic {

enum SmsMessageStatus {
  SMS_STATUS_INCOMING_UNREAD = 0,
  SMS_STATUS_INCOMING_READ = 1,
  SMS_STATUS_UNKNOWN = 2,
  SMS_STATUS_OUTGOING_NOT_SENT = 3,
  SMS_STATUS_OUTGOING_SENT = 4,
};

enum SmsMessageType {
  SMS_TYPE_SMS = 0,
  SMS_TYPE_MMS = 1,
};

struct SmsMessage {
  SmsMessage();
  SmsMessage(const SmsMessage &other);
  ~SmsMessage();
  std::wstring senderName;
  std::wstring senderNumber;
  std::wstring receiverName;
  std::wstring receiverNumber;
  std::wstring text;
  std::vector< uint8_t > mimeEntity;
  std::wstring dateTime;
  std::string handle;
  uint16_t millis;
  std::string handleInternal;
  std::vector< std::string > handlesGroup;
  std::string conversationId;
  std::vector< std::string > conversationNumbers;
  bool incoming;
  SmsMessageStatus status;
  SmsMessageType type;
  bool hasMmsAttachments;
  int32_t mmsMessageId;
  std::string mmsAttachmentsUploadGuid;
  std::vector< std::string > mmsTypeItems;
  std::vector< std::string > mmsDataItems;
  bool groupMms;
  bool notified;
  bool delivered;
};

struct SmsConversation {
  SmsConversation();
  SmsConversation(const SmsConversation &other);
  ~SmsConversation();
  std::wstring btUci;
  std::wstring displayName;
  std::string id;
  std::wstring lastActivity;
  std::string readStatus;
  std::wstring summary;
  std::vector< std::wstring > groupNumbers;
  std::vector< std::wstring > groupNames;
  std::vector< std::string > mmsTypeItems;
};

struct MmsMessageSendParameters {
  MmsMessageSendParameters();
  MmsMessageSendParameters(const MmsMessageSendParameters &other);
  ~MmsMessageSendParameters();
  std::wstring messageText;
  bool hasMmsAttachments;
  std::string mmsAttachmentsUploadGuid;
  std::vector< std::string > mmsAttachmentsMimeTypes;
  std::vector< std::wstring > mmsAttachmentsFileNames;
  std::string mmsAttachmentsZipFileName;
};

}  // namespace veltramonic

/* ---- Message identity utilities ----------------------------------------------------------- */

/* Static operations only: the host never makes or frees an SmsUtils. */
%nodefaultctor veltramonic::SmsUtils;
%nodefaultdtor veltramonic::SmsUtils;

namespace veltramonic {

class SmsUtils {
 public:
  static std::wstring clearNum(const std::wstring &number);
  static bool comparePhoneNumbers(const std::wstring &a, const std::wstring &b);
  static std::string generateInternalId(char prefix);
  static std::string getInternalId(char prefix, int32_t id);
  static int32_t getOriginalId(char prefix, const std::string &text);
  static bool isInternalId(const std::string &text);
  static bool isSameMessage(const SmsMessage &msg1, const SmsMessage &msg2);
  static std::wstring joinNumbers(const std::vector< std::wstring > &numbers);
  static std::vector< std::wstring > splitNumbers(const std::wstring &text);
  static std::vector< std::wstring > splitNumbersWithoutLast(const std::wstring &text);
};

}  // namespace veltramonic

/* ---- Vectors of shared records ------------------------------------------------------------ */

/* The same guard as module common's vectors: an index and count whose sum overflows int cannot
   describe a range of any vector. */
%typemap(check, canthrow=1) (int index, int count) %{
  if ($1 >= 0 && $2 >= 0 && $1 > INT_MAX - $2) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentException, "invalid range", "");
    return $null;
  }
%}
%template(SmsMessageVector) std::vector< boost::shared_ptr< veltramonic::SmsMessage > >;
%template(SmsConversationVector) std::vector< boost::shared_ptr< veltramonic::SmsConversation > >;
%clear (int index, int count);

/* ---- Message callback families ------------------------------------------------------------ */

%include "sms_model_families.i"
