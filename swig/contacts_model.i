/* Export module contacts_model: the contact, listing-row and call-history records, their
 * vectors and the callback families that carry them. Error codes, the byte vector, the
 * number map and the family templates come from module common. */
%module(directors="1") contacts_model

%include "veltramonic.swg"
%import "common.i"

%{
#include <boost/function.hpp>
#include <boost/signals2.hpp>
#include <climits>
#include <vector>
#include "core/bt/pbap/contact.h"
#include "core/common/error_codes.h"
#include "core/common/host_function.h"
%}

%include <boost_shared_ptr.i>
%shared_ptr(veltramonic::Contact)
%shared_ptr(veltramonic::ContactEntry)
%shared_ptr(veltramonic::CallHistoryRecord)

/* Container and structure fields are handed out in place: the record's proxy stays alive
   while the host holds one of them, so a field read from a record the host then drops never
   points into freed memory. Setting one copies the given value; a null one is refused as any
   null value argument is. The card document is opaque to the host, which may only move it from
   contact to contact. */
%define VLT_NUMBER_MAP std::map< std::string,std::wstring > %enddef
VLT_RECORD_CONTAINER_FIELD(VLT_NUMBER_MAP)
VLT_RECORD_CONTAINER_FIELD(std::vector< uint8_t >)
VLT_RECORD_CONTAINER_FIELD(veltramonic::CallHistoryRecord::Timestamp)
VLT_RECORD_CONTAINER_FIELD(boost::shared_ptr< Json::Value >)

namespace veltramonic {

class Contact {
 public:
  Contact();
  Contact(const Contact &other);
  bool isValid() const;

  std::wstring name;
  std::map< std::string,std::wstring > numbers;
  std::vector< uint8_t > imageData;
  std::string imageType;
  std::wstring imageUrl;
  std::wstring org;
  std::string mainNumber;
  std::string handle;
  int32_t version;
  boost::shared_ptr< Json::Value > fullJson;
};

class ContactEntry {
 public:
  ContactEntry();

  std::string handle;
  std::wstring name;
  int32_t version;
};

class CallHistoryRecord {
 public:
  enum CallType { Unknown = 0, Missed = 1, Received = 2, Dialed = 3 };

  struct Timestamp {
    Timestamp();
    uint32_t sec;
    uint32_t min;
    uint32_t hour;
    uint32_t day;
    uint32_t month;
    uint32_t year;
  };

  CallHistoryRecord();

  std::wstring name;
  std::map< std::string,std::wstring > numbers;
  CallType type;
  Timestamp timestamp;
};

/* The code a ContactChangedCallback carries; its meaning is the host's. */
enum class ContactChange : unsigned int { Added = 0, Updated = 1, Removed = 2 };

}  // namespace veltramonic

/* ---- Vectors of records ------------------------------------------------------------------- */

/* The same guard as module common's vectors: an index and count whose sum overflows int cannot
   describe a range of any vector. */
%typemap(check, canthrow=1) (int index, int count) %{
  if ($1 >= 0 && $2 >= 0 && $1 > INT_MAX - $2) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentException, "invalid range", "");
    return $null;
  }
%}
%template(ContactVector) std::vector< boost::shared_ptr< veltramonic::Contact > >;
%template(ContactEntryVector) std::vector< boost::shared_ptr< veltramonic::ContactEntry > >;
%template(CallHistoryRecordVector) std::vector< boost::shared_ptr< veltramonic::CallHistoryRecord > >;
%clear (int index, int count);

/* ---- Callback families -------------------------------------------------------------------- */

%include "contacts_model_families.i"
